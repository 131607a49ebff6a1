// file_gpx.cpp - Guitar Pro 6 scores: "BCFZ", then a fixed run of bytes at 8.
#include "formats/file_gpx.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Four letters at the start of a block trigger the check, which accepts it only when all eight
// marker bytes stand at offset 8.
static const char gpx_header[] = "BCFZ";
static const unsigned char gpx_marker[8] = {0x68, 0x48, 0x68, 0xCD, 0x4C, 0x00, 0x01, 0x80};

void register_header_check_gpx(file_stat_t *file_stat) {
    register_header_check(0, gpx_header, 4, &header_check_gpx, file_stat);
}

int header_check_gpx(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The marker fills bytes 8 to 15, hence the minimum of 16 before memcmp.
    if (buffer_size < 16 || memcmp(buffer + 8, gpx_marker, sizeof(gpx_marker)) != 0)
        return 0;
    return file_accept(file_recovery_new, file_hint_gpx.extension);
}

// file_ifo.cpp - DVD-Video information files (big-endian): the name, then sector numbers;
// the one at 28 is the last sector of the file, in 2048-byte sectors.
#include "formats/file_ifo.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char ifo_vmg[] = "DVDVIDEO-VMG";
static const char ifo_vts[] = "DVDVIDEO-VTS";

void register_header_check_ifo(file_stat_t *file_stat) {
    register_header_check(0, ifo_vmg, 12, &header_check_ifo, file_stat);
    register_header_check(0, ifo_vts, 12, &header_check_ifo, file_stat);
}

int header_check_ifo(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 32)
        return 0;
    const uint64_t last_sector = fb_be32(buffer, 28);
    return file_accept_size(file_recovery_new, file_hint_ifo.extension, (last_sector + 1) * 2048);
}

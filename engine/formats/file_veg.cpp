// file_veg.cpp - Vegas projects (little-endian): "riff." and the file's length at 16.
#include "formats/file_veg.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Takes the whole file size from one little-endian header field, so no data or footer check is
// set.
static const char veg_header[] = "riff.";

void register_header_check_veg(file_stat_t *file_stat) {
    // The length 5 leaves out the string's terminating zero.
    register_header_check(0, veg_header, 5, &header_check_veg, file_stat);
}

int header_check_veg(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 20)
        return 0;
    const uint32_t size = fb_le32(buffer, 16);
    // A file shorter than 20 bytes could not even hold its own length field.
    if (size < 20)
        return 0;
    return file_accept_size(file_recovery_new, file_hint_veg.extension, size);
}

// file_one.cpp - note-taking notebooks; the header gives the file's length.
#include "formats/file_one.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// A notebook is recognised by a 16-byte signature, and its length is read straight from the
// header, so no data has to be followed.
static const unsigned char one_signature[16] = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                                                0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};

void register_header_check_one(file_stat_t *file_stat) {
    register_header_check(0, one_signature, sizeof(one_signature), header_check_one, file_stat);
}

int header_check_one(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The length field fills bytes 196 to 199.
    if (buffer_size < 200)
        return 0;
    const uint32_t size = fb_le32(buffer, 196);
    // A smaller length would end the file before the end of its own length field; 200 itself is
    // accepted.
    if (size < 200)
        return 0;
    file_accept_size(file_recovery_new, file_hint_one.extension, size);
    file_recovery_new->min_filesize = 200;
    return 1;
}

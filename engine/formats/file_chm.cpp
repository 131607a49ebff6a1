// file_chm.cpp - compiled HTML help: the "ITSF" version 3 header, whose 32-bit value at 104
// is the file's size.
#include "formats/file_chm.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Matches the magic, version, header length (0x60, or 96) and the value after it as one signature,
// then takes the size from a field beyond that header.
static const unsigned char header_chm[16] = {'I',  'T',  'S',  'F',  0x03, 0x00, 0x00, 0x00,
                                             0x60, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

static int header_check_chm(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The size field occupies bytes 104 to 107.
    if (buffer_size < 108)
        return 0;
    const uint32_t size = fb_le32(buffer, 104);
    // A smaller size would end the file before its own size field.
    if (size < 108)
        return 0;
    return file_accept_size(file_recovery_new, file_hint_chm.extension, size);
}

void register_header_check_chm(file_stat_t *file_stat) {
    register_header_check(0, header_chm, sizeof(header_chm), &header_check_chm, file_stat);
}

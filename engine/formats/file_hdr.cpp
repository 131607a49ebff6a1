// file_hdr.cpp - InstallShield headers and cabinets (little-endian): "ISc(", fixed fields
// at 6 and 8, and the file size at 20.  A header of 512 bytes with nothing at 16 is the
// cabinet itself.
#include "formats/file_hdr.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char hdr_header[] = "ISc(";

void register_header_check_hdr(file_stat_t *file_stat) {
    register_header_check(0, hdr_header, 4, &header_check_hdr, file_stat);
}

int header_check_hdr(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 28 || fb_le16(buffer, 6) != 0x0100 || fb_le32(buffer, 8) != 0)
        return 0;
    const uint16_t unk2 = fb_le16(buffer, 16);
    const uint32_t filesize = fb_le32(buffer, 20);
    if (unk2 != 0 || filesize != 512)
        return file_accept_size(file_recovery_new, file_hint_hdr.extension, filesize);
    return file_accept(file_recovery_new, "cab");
}

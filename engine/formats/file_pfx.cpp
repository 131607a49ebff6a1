// file_pfx.cpp - PKCS#12 key stores: a DER SEQUENCE with a two-byte length, version 3,
// then the data content type; sized by the outer length.
#include "formats/file_pfx.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char pfx_header[11] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

int header_check_pfx(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    static const unsigned char version[5] = {0x02, 0x01, 0x03, 0x30, 0x82};
    if (buffer_size < 9 || buffer[0] != 0x30 || buffer[1] != 0x82 || memcmp(buffer + 4, version, sizeof(version)) != 0)
        return 0;
    const uint64_t size = static_cast<uint64_t>(fb_be16(buffer, 2)) + 4;
    if (size <= 21)
        return 0;
    return file_accept_size(file_recovery_new, file_hint_pfx.extension, size);
}

void register_header_check_pfx(file_stat_t *file_stat) {
    register_header_check(11, pfx_header, sizeof(pfx_header), &header_check_pfx, file_stat);
}

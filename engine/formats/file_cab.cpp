// file_cab.cpp - Microsoft cabinet archives: "MSCF", the cabinet's size at 8 and the format
// version 1.3 at 24.
#include "formats/file_cab.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Takes the cabinet's size straight from its header once signature and version agree, so no later
// walk is needed.
static const char header_cab[4] = {'M', 'S', 'C', 'F'};

static int header_check_cab(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // Read little-endian, 0x0103 is minor version 3 at 24 and major version 1 at 25.
    if (buffer_size < 26 || fb_le16(buffer, 24) != 0x0103)
        return 0;
    const uint32_t size = fb_le32(buffer, 8);
    // The fixed part of a cabinet header alone takes 36 bytes.
    if (size < 36)
        return 0;
    return file_accept_size(file_recovery_new, file_hint_cab.extension, size);
}

void register_header_check_cab(file_stat_t *file_stat) {
    register_header_check(0, header_cab, sizeof(header_cab), &header_check_cab, file_stat);
}

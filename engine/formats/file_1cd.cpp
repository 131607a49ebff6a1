// file_1cd.cpp - 1C:Enterprise 8 databases: "1CDBMSV8" 08, then the page count at 12; the
// file is that many 4096-byte pages.
#include "formats/file_1cd.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Recognises a database by its leading signature and derives the file's size from the page count
// in its header. Registration ties the signature at offset 0 to the check, which refuses short
// buffers and a zero count.
static const unsigned char header_1cd[9] = {'1', 'C', 'D', 'B', 'M', 'S', 'V', '8', 0x08};

static int header_check_1cd(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 16)
        return 0;
    const uint32_t pages = fb_le32(buffer, 12);
    if (pages == 0)
        return 0;
    // Widening comes first because 1048576 pages make 2^32 bytes, which would wrap to 0 in 32
    // bits.
    return file_accept_size(file_recovery_new, file_hint_1cd.extension, static_cast<uint64_t>(pages) * 4096);
}

void register_header_check_1cd(file_stat_t *file_stat) {
    register_header_check(0, header_1cd, sizeof(header_1cd), &header_check_1cd, file_stat);
}

// file_ttf.cpp - TrueType fonts.  The offset table holds the table count and the
// binary-search fields derived from it; the directory lists each table's offset and
// length.  A font ends at its farthest table, padded to a multiple of 4 bytes as tables
// are.
#include "formats/file_ttf.h"

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char ttf_header[5] = {0x00, 0x01, 0x00, 0x00, 0x00};

int header_check_ttf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 12)
        return 0;
    const unsigned int tables = fb_be16(buffer, 4);
    const unsigned int search_range = fb_be16(buffer, 6);
    const unsigned int entry_selector = fb_be16(buffer, 8);
    const unsigned int range_shift = fb_be16(buffer, 10);
    unsigned int log2 = 0;
    while ((2u << log2) <= tables)
        log2++;
    if (entry_selector != log2 || search_range != (16u << log2) || range_shift + search_range != tables * 16)
        return 0;
    file_accept(file_recovery_new, "ttf");
    if (12 + 16 * static_cast<uint64_t>(tables) <= buffer_size) {
        uint64_t end = 0;
        for (unsigned int k = 0; k < tables; k++) {
            const uint64_t entry = 12 + 16 * static_cast<uint64_t>(k);
            const uint64_t table_end = static_cast<uint64_t>(fb_be32(buffer, entry + 8)) + fb_be32(buffer, entry + 12);
            if (table_end > end)
                end = table_end;
        }
        file_recovery_new->calculated_file_size = (end + 3) & ~static_cast<uint64_t>(3);
        file_recovery_new->data_check = &data_check_size;
        file_recovery_new->file_check = &file_check_size;
    }
    return 1;
}

void register_header_check_ttf(file_stat_t *file_stat) {
    register_header_check(0, ttf_header, sizeof(ttf_header), &header_check_ttf, file_stat);
}

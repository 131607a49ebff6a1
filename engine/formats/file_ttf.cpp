// file_ttf.cpp - TrueType and OpenType fonts and font collections.  A font begins with
// one of its tags (0x00010000 or "true" for TrueType outlines, "OTTO" for CFF outlines,
// "typ1" for the old Type 1 wrapping); its offset table holds the table count and the
// binary-search fields derived from it, and the directory lists each table's offset and
// length.  A font ends at its farthest table, padded to a multiple of 4 bytes as tables
// are.  A collection ("ttcf") gives its version and the offsets of its fonts.
#include "formats/file_ttf.h"

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char ttf_header[5] = {0x00, 0x01, 0x00, 0x00, 0x00};
static const unsigned char otf_header[5] = {'O', 'T', 'T', 'O', 0x00};
static const unsigned char true_header[5] = {'t', 'r', 'u', 'e', 0x00};
static const unsigned char typ1_header[5] = {'t', 'y', 'p', '1', 0x00};
static const unsigned char ttc_header[4] = {'t', 't', 'c', 'f'};

// The fonts a collection may list.
static const uint32_t TTC_FONTS_MAX = 4096;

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
    file_accept(file_recovery_new, buffer[0] == 'O' ? "otf" : "ttf");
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

// A collection: version 1.0 or 2.0, at least one font, each font's offset table after the
// header's list of offsets and on a 4-byte boundary.
static int header_check_ttc(const unsigned char *buffer, const unsigned int buffer_size,
                            const unsigned int, const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 16)
        return 0;
    const unsigned int major = fb_be16(buffer, 4);
    const unsigned int minor = fb_be16(buffer, 6);
    const uint32_t fonts = fb_be32(buffer, 8);
    if ((major != 1 && major != 2) || minor != 0 || fonts == 0 || fonts > TTC_FONTS_MAX)
        return 0;
    const uint64_t list_end = 12 + 4 * static_cast<uint64_t>(fonts);
    for (uint32_t k = 0; k < fonts && 12 + 4 * static_cast<uint64_t>(k) + 4 <= buffer_size; k++) {
        const uint32_t offset = fb_be32(buffer, 12 + 4 * static_cast<uint64_t>(k));
        if (offset < list_end || (offset & 3) != 0)
            return 0;
    }
    file_accept(file_recovery_new, "ttc");
    return 1;
}

void register_header_check_ttf(file_stat_t *file_stat) {
    register_header_check(0, ttf_header, sizeof(ttf_header), &header_check_ttf, file_stat);
    register_header_check(0, otf_header, sizeof(otf_header), &header_check_ttf, file_stat);
    register_header_check(0, true_header, sizeof(true_header), &header_check_ttf, file_stat);
    register_header_check(0, typ1_header, sizeof(typ1_header), &header_check_ttf, file_stat);
    register_header_check(0, ttc_header, sizeof(ttc_header), &header_check_ttc, file_stat);
}

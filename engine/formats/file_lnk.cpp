// file_lnk.cpp - Windows shell links: the length comes from walking the link's sections
// up to the first extra-data block.
#include "formats/file_lnk.h"

#include "carve/file_list.h"
#include "formats/file_bytes.h"

// Recognises shell links and computes their length in one pass over the header buffer. A cursor,
// p, starts behind the fixed header and moves over each section the flag word announces, in file
// order, so one wrong step misplaces every later read. The shared size checks then work with the
// resulting length.
static const unsigned char lnk_header[20] = {0x4C, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02,
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

void register_header_check_lnk(file_stat_t *file_stat) {
    register_header_check(0, lnk_header, sizeof(lnk_header), header_check_lnk, file_stat);
}

enum : uint32_t {
    LNK_HAS_ID_LIST = 0x1,
    LNK_HAS_LINK_INFO = 0x2,
    LNK_UNICODE = 0x80,
    LNK_HAS_EXP_STRING = 0x800,
    LNK_HAS_DARWIN_ID = 0x1000,
};

int header_check_lnk(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    if (buffer_size < 78)
        return 0;
    if (fb_le32(buffer, 66) != 0 || fb_le32(buffer, 70) != 0 || fb_le16(buffer, 74) != 0)
        return 0;
    const uint32_t flags = fb_le32(buffer, 20);
    // Every step adds at most 2^32 + 2, so p stays far below any wrap.
    uint64_t p = 76;
    // The list's 16-bit size leaves out its own two bytes, hence 78 and not 76: a size of 20 puts
    // p at 98.
    if ((flags & LNK_HAS_ID_LIST) != 0)
        p = 78 + static_cast<uint64_t>(fb_le16(buffer, 76));
    if (p + 4 >= buffer_size)
        return 0;
    // This 32-bit size counts its own field, so nothing is added for it; an oversized value fails
    // the bounds test that follows.
    if ((flags & LNK_HAS_LINK_INFO) != 0)
        p += fb_le32(buffer, p);
    if (p + 2 >= buffer_size)
        return 0;
    // Name, relative path, working directory, arguments, icon location.
    static const uint32_t string_bits[5] = {0x4, 0x8, 0x10, 0x20, 0x40};
    for (const uint32_t bit : string_bits) {
        if ((flags & bit) == 0)
            continue;
        // The count is in characters: 5 in a Unicode link moves p by 5 * 2 + 2 = 12.
        uint64_t length = fb_le16(buffer, p);
        if ((flags & LNK_UNICODE) != 0)
            length *= 2;
        p += length + 2;
        if (p + 2 >= buffer_size)
            return 0;
    }
    if ((flags & LNK_HAS_EXP_STRING) != 0) {
        p += 2 + static_cast<uint64_t>(fb_le16(buffer, p));
        if (p + 2 >= buffer_size)
            return 0;
    }
    if ((flags & LNK_HAS_DARWIN_ID) != 0)
        p += 2 + static_cast<uint64_t>(fb_le16(buffer, p));
    if (p + 4 >= buffer_size)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_lnk.extension;
    // With no flags set and a zero at offset 76, the size is 76 + 4 + 0 = 80.
    file_recovery_new->calculated_file_size = p + 4 + fb_le32(buffer, p);
    file_recovery_new->data_check = &data_check_size;
    file_recovery_new->file_check = &file_check_size;
    return 1;
}

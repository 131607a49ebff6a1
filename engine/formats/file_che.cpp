// file_che.cpp - Compucon EOS designs: "Compucon EOS Design File", then blocks of a 24-byte
// name and a 32-bit size; the "ConnectionInfo" block is the last.
#include "formats/file_che.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char header_che[24] = {'C', 'o', 'm', 'p', 'u', 'c', 'o', 'n', ' ', 'E', 'O', 'S',
                                    ' ', 'D', 'e', 's', 'i', 'g', 'n', ' ', 'F', 'i', 'l', 'e'};

// The file ends after its "ConnectionInfo" block, or at the first block that is empty, cut
// by the end of the carved data or unreadable: the file is never longer than what was
// carved.
static void file_check_che(file_recovery_t *file_recovery) {
    FILE *handle = file_recovery->handle;
    const uint64_t carved = file_recovery->file_size;
    uint64_t offset = 25;
    while (true) {
        unsigned char block[28];
        if (my_fseek(handle, static_cast<int64_t>(offset), SEEK_SET) < 0 || fread(block, 1, sizeof(block), handle) != sizeof(block))
            break;
        const uint32_t size = fb_le32(block, 24);
        const uint64_t end = offset + sizeof(block) + size;
        const bool last = memcmp(block, "ConnectionInfo", 14) == 0;
        if (end > carved || (size == 0 && !last))
            break;
        offset = end;
        if (last)
            break;
    }
    file_recovery->file_size = offset;
}

static int header_check_che(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                            file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_che.extension);
    file_recovery_new->min_filesize = 25;
    file_recovery_new->file_check = &file_check_che;
    return 1;
}

void register_header_check_che(file_stat_t *file_stat) {
    register_header_check(0, header_che, sizeof(header_che), &header_check_che, file_stat);
}

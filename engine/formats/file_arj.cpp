// file_arj.cpp - ARJ archives: each header starts 60 EA and its size; the main header (file
// type 2) may give the archive's size, else the archive ends with 60 EA 00 00 (a header of
// size 0).
#include "formats/file_arj.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char header_arj[2] = {0x60, 0xEA};
static const unsigned char arj_end_mark[4] = {0x60, 0xEA, 0x00, 0x00};

// Stream offset of the last end mark lying wholly in the first size bytes (one at 0 counts
// as none), or 0.
static uint64_t arj_last_end_mark(FILE *handle, const uint64_t size) {
    const uint64_t chunk = 4096;
    const uint64_t overlap = sizeof(arj_end_mark) - 1;
    unsigned char buffer[4096 + sizeof(arj_end_mark) - 1];
    uint64_t end = size;
    while (end >= sizeof(arj_end_mark)) {
        const uint64_t start = end > chunk + overlap ? end - chunk - overlap : 0;
        const size_t length = static_cast<size_t>(end - start);
        if (my_fseek(handle, static_cast<int64_t>(start), SEEK_SET) < 0 || fread(buffer, 1, length, handle) != length)
            return 0;
        for (size_t i = length - sizeof(arj_end_mark) + 1; i-- > 0;)
            if (buffer[i] == 0x60 && memcmp(buffer + i, arj_end_mark, sizeof(arj_end_mark)) == 0)
                return start + i;
        if (start == 0)
            return 0;
        end = start + overlap;
    }
    return 0;
}

// Ends the archive after its last end mark.  The mark must lie in the carved data: a file
// whose data stops inside a mark lacks its end.
static void file_check_arj(file_recovery_t *file_recovery) {
    const uint64_t mark = arj_last_end_mark(file_recovery->handle, file_recovery->file_size);
    file_recovery->file_size = mark != 0 ? mark + sizeof(arj_end_mark) : 0;
}

static int header_check_arj(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // 60 EA meets random data often: the cheap byte tests go first.
    if (buffer_size < 24 || buffer[10] != 2 || (buffer[8] & 0x01) != 0 || buffer[5] > 12 || buffer[5] < buffer[6])
        return 0;
    const uint16_t basic_header_size = fb_le16(buffer, 2);
    if (basic_header_size < 1 || basic_header_size > 2600)
        return 0;
    const uint32_t created = fb_le32(buffer, 12);
    const uint32_t modified = fb_le32(buffer, 16);
    if ((buffer[8] & 0x40) != 0) {
        const uint32_t size = fb_le32(buffer, 20);
        if (size < 35)
            return 0;
        file_accept_size(file_recovery_new, file_hint_arj.extension, size);
    } else {
        file_accept(file_recovery_new, file_hint_arj.extension);
        file_recovery_new->file_check = &file_check_arj;
    }
    file_recovery_new->time = static_cast<int32_t>(created > modified ? created : modified);
    return 1;
}

void register_header_check_arj(file_stat_t *file_stat) {
    register_header_check(0, header_arj, sizeof(header_arj), &header_check_arj, file_stat);
}

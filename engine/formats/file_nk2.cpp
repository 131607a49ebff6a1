// file_nk2.cpp - the mail client's nickname cache: a 16-byte header, items of entries,
// a 12-byte trailer.  The finished file is walked entry by entry to find its end.
#include "formats/file_nk2.h"

#include <cstdio>

#include "carve/file_list.h"
#include "core/log.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char nk2_signature[8] = {0x0D, 0xF0, 0xAD, 0xBA, 0x0A, 0x00, 0x00, 0x00};

void register_header_check_nk2(file_stat_t *file_stat) {
    register_header_check(0, nk2_signature, sizeof(nk2_signature), header_check_nk2, file_stat);
}

int header_check_nk2(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_nk2.extension);
    file_recovery_new->file_check = &file_check_nk2;
    return 1;
}

// The bytes of data behind an entry header of the given value type (a size field
// included), or -1 for a type that is not known.
static int64_t nk2_entry_data(FILE *handle, const uint16_t value_type) {
    switch (value_type) {
    case 0x0001:
    case 0x0003:
    case 0x000A:
    case 0x000B:
        return 0;
    case 0x001F:
    case 0x0102: {
        unsigned char size[4];
        if (fread(size, sizeof(size), 1, handle) != 1)
            return -1;
        return static_cast<int64_t>(fb_le32(size, 0)) + 4;
    }
    default:
        return -1;
    }
}

void file_check_nk2(file_recovery_t *file_recovery) {
    const uint64_t written = file_recovery->file_size;
    file_recovery->file_size = 0;
    file_recovery->offset_error = 0;
    file_recovery->offset_ok = 0;
    unsigned char header[16];
    if (my_fseek(file_recovery->handle, 0, SEEK_SET) < 0 ||
        fread(header, sizeof(header), 1, file_recovery->handle) != 1)
        return;
    const uint32_t items_count = fb_le32(header, 12);
    uint64_t pos = 16;
    for (uint32_t item = 0; item < items_count; item++) {
        unsigned char count[4];
        if (fread(count, sizeof(count), 1, file_recovery->handle) != 1) {
            file_recovery->offset_error = pos;
            return;
        }
        pos += 4;
        const uint32_t entries_count = fb_le32(count, 0);
        for (uint32_t entry = 0; entry < entries_count; entry++) {
            unsigned char entry_header[16];
            if (fread(entry_header, sizeof(entry_header), 1, file_recovery->handle) != 1) {
                file_recovery->offset_error = pos;
                return;
            }
            const uint16_t value_type = fb_le16(entry_header, 0);
            const int64_t data = nk2_entry_data(file_recovery->handle, value_type);
            if (data < 0) {
                if (value_type != 0x001F && value_type != 0x0102)
                    log_info("nk2   entry %04x size=? at 0x%llx\n", value_type, static_cast<unsigned long long>(pos));
                file_recovery->offset_error = pos;
                return;
            }
            pos += 16 + static_cast<uint64_t>(data);
            // A file that reaches past what was carved cannot be whole.
            if (pos > written || my_fseek(file_recovery->handle, static_cast<int64_t>(pos), SEEK_SET) < 0) {
                file_recovery->offset_error = pos - 16 - static_cast<uint64_t>(data);
                return;
            }
        }
    }
    if (pos + 12 > written) {
        file_recovery->offset_error = pos;
        return;
    }
    file_recovery->file_size = pos + 12;
}

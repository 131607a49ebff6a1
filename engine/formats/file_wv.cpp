// file_wv.cpp - WavPack audio (little-endian): blocks of a 32-byte header ("wvpk", the
// block's length minus 8, version, track, index, total samples, the index of its first
// sample, ...) and the coded data, then an APE tag ("APETAGEX", whose size at 12 counts the
// bytes after its 32-byte header) and an ID3v1 tag ("TAG", 128 bytes) when the file has them.
#include "formats/file_wv.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_bytes.h"

static const char wv_header[] = "wvpk";

void register_header_check_wv(file_stat_t *file_stat) {
    register_header_check(0, wv_header, 4, &header_check_wv, file_stat);
}

int header_check_wv(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 32)
        return 0;
    const uint64_t block = static_cast<uint64_t>(fb_le32(buffer, 4)) + 8;
    // Only the first block of a stream starts a file.
    if (fb_le32(buffer, 16) != 0 || block < 32)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_wv.extension;
    file_recovery_new->min_filesize = block;
    if (file_recovery_new->blocksize > 7) {
        file_recovery_new->data_check = &data_check_wv;
        file_recovery_new->file_check = &file_check_size;
    }
    return 1;
}

data_check_t data_check_wv(const unsigned char *buffer, const unsigned int buffer_size,
                           file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    const uint64_t end = file_recovery->file_size + half; // the file offset after the window
    while (file_recovery->calculated_file_size + half >= file_recovery->file_size) {
        const uint64_t pos = file_recovery->calculated_file_size;
        if (pos + 8 >= end)
            return DC_CONTINUE;
        const unsigned char *p = buffer + (pos + half - file_recovery->file_size);
        uint64_t next = 0;
        if (memcmp(p, "wvpk", 4) == 0) {
            next = fb_next(pos, static_cast<uint64_t>(fb_le32(p, 4)) + 8);
        } else if (memcmp(p, "APETAGEX", 8) == 0) {
            // The tag's size lies at 12 to 15: read it once it is in the window.
            if (pos + 16 > end)
                return DC_CONTINUE;
            next = fb_next(pos, static_cast<uint64_t>(fb_le32(p, 12)) + 32);
        } else if (memcmp(p, "TAG", 3) == 0) {
            next = fb_next(pos, 128);
        }
        if (next == 0) // the stream ends here
            return pos <= file_recovery->file_size ? DC_STOP : DC_CONTINUE;
        file_recovery->calculated_file_size = next;
    }
    return DC_CONTINUE;
}

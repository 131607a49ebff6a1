// file_caf.cpp - Core Audio files: "caff", version 1, then chunks of a 4-character type and
// a big-endian 64-bit size, the first being "desc".
#include "formats/file_caf.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "formats/file_records.h"

static const unsigned char header_caf[12] = {'c', 'a', 'f', 'f', 0x00, 0x01, 0x00, 0x00, 'd', 'e', 's', 'c'};

// Chunk types are four printable characters.
static bool caf_chunk_type(const unsigned char *type) {
    for (int i = 0; i < 4; i++)
        if (type[i] < 0x20 || type[i] > 0x7E)
            return false;
    return true;
}

static data_check_t caf_chunk(const unsigned char *chunk, file_recovery_t *file_recovery) {
    // Bytes that are no chunk type (a zero byte among them) lie past the file's last chunk:
    // the file ends where they start.
    if (!caf_chunk_type(chunk))
        return DC_STOP;
    const uint64_t size = fb_be64(chunk, 4);
    if ((size >> 63) != 0) {
        // Only the audio data chunk may leave its size unknown: it then runs to the end of
        // the file.  No later chunk tells where that is, so the file goes on until the
        // search ends it.  Any other chunk with such a size is no chunk.
        if (memcmp(chunk, "data", 4) != 0)
            return DC_STOP;
        file_recovery->data_check = nullptr;
        file_recovery->file_check = nullptr;
        return DC_SCAN;
    }
    return fr_advance(file_recovery, size + 12);
}

static data_check_t data_check_caf(const unsigned char *buffer, const unsigned int buffer_size,
                                   file_recovery_t *file_recovery) {
    const data_check_t res = fr_walk_records(buffer, buffer_size, file_recovery, 12, &caf_chunk);
    return res == DC_SCAN ? DC_CONTINUE : res;
}

static int header_check_caf(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 20 || (buffer[12] & 0x80) != 0)
        return 0;
    file_accept(file_recovery_new, file_hint_caf.extension);
    file_recovery_new->min_filesize = 20;
    fr_start_walk(file_recovery_new, 8, 12, &data_check_caf, &fr_file_check_whole);
    return 1;
}

void register_header_check_caf(file_stat_t *file_stat) {
    register_header_check(0, header_caf, sizeof(header_caf), &header_check_caf, file_stat);
}

// file_abr.cpp - Adobe brushes: a version word, then "8BIM" blocks, each with a 4-byte key
// and a big-endian length of the data that follows its 12-byte header.
#include "formats/file_abr.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "formats/file_records.h"

static const unsigned char header_abr[11] = {0x00, 0x02, '8', 'B', 'I', 'M', 's', 'a', 'm', 'p', 0x00};

static data_check_t abr_block(const unsigned char *block, file_recovery_t *file_recovery) {
    if (memcmp(block, "8BIM", 4) != 0)
        return DC_STOP;
    return fr_advance(file_recovery, static_cast<uint64_t>(fb_be32(block, 8)) + 12);
}

static data_check_t data_check_abr(const unsigned char *buffer, const unsigned int buffer_size,
                                   file_recovery_t *file_recovery) {
    return fr_walk_records(buffer, buffer_size, file_recovery, 12, &abr_block);
}

static int header_check_abr(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 16)
        return 0;
    if (buffer_size > 16) {
        // The blocks that start in the first 512 bytes must all be "8BIM" blocks.
        for (uint64_t off = 4; off + 12 < buffer_size && off + 12 < 512;
             off += static_cast<uint64_t>(fb_be32(buffer, off + 8)) + 12) {
            if (memcmp(buffer + off, "8BIM", 4) != 0)
                return 0;
        }
    }
    const uint64_t first = static_cast<uint64_t>(fb_be32(buffer, 12)) + 16;
    file_accept(file_recovery_new, file_hint_abr.extension);
    file_recovery_new->min_filesize = first;
    fr_start_walk(file_recovery_new, first, 12, &data_check_abr, &fr_file_check_whole);
    return 1;
}

void register_header_check_abr(file_stat_t *file_stat) {
    register_header_check(2, header_abr, sizeof(header_abr), &header_check_abr, file_stat);
}

// file_bac.cpp - Bacula backup volumes: blocks of a 24-byte header (checksum, big-endian
// block size, block number, "BB02", session id and time).
#include "formats/file_bac.h"

#include <cstring>

#include "carve/file_list.h"
#include "core/log.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "formats/file_records.h"

// Carves a volume by hopping from block header to block header. The signature accepts only a
// volume whose first block number is zero, while bac_block, called for the later headers too,
// compares just the "BB02" at 12 and so lets the number vary.
static const unsigned char header_bac[8] = {0x00, 0x00, 0x00, 0x00, 'B', 'B', '0', '2'};

static data_check_t bac_block(const unsigned char *block, file_recovery_t *file_recovery) {
    const uint32_t length = fb_be32(block, 4);
    // The length includes the 24-byte header; a smaller value would put the next header inside
    // this one, or leave the walk in place.
    if (memcmp(block + 12, "BB02", 4) != 0 || length < 24) {
        log_error("file_bac: invalid block at %llu\n",
                  static_cast<unsigned long long>(file_recovery->calculated_file_size));
        return DC_STOP;
    }
    return fr_advance(file_recovery, length);
}

static data_check_t data_check_bac(const unsigned char *buffer, const unsigned int buffer_size,
                                   file_recovery_t *file_recovery) {
    if (buffer_size < 48) {
        // Windows too small for two block headers: the file runs on unchecked.
        file_recovery->data_check = nullptr;
        file_recovery->file_check = nullptr;
        return DC_CONTINUE;
    }
    // Each record needs its 24 header bytes in the window, as bac_block reads up to offset 15
    // without a size check.
    return fr_walk_records(buffer, buffer_size, file_recovery, 24, &bac_block);
}

static int header_check_bac(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 24)
        return 0;
    const uint32_t length = fb_be32(buffer, 4);
    if (length < 24)
        return 0;
    file_accept(file_recovery_new, file_hint_bac.extension);
    file_recovery_new->min_filesize = length;
    // The walk starts at 0, so the first block is measured like the others.
    fr_start_walk(file_recovery_new, 0, 24, &data_check_bac, &fr_file_check_whole);
    return 1;
}

void register_header_check_bac(file_stat_t *file_stat) {
    register_header_check(8, header_bac, sizeof(header_bac), &header_check_bac, file_stat);
}

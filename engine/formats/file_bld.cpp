// file_bld.cpp - Blender files: "BLENDER", the pointer size ("_" 4 bytes, "-" 8 bytes), the
// byte order ("v" little-endian, "V" big-endian) and the version, then blocks of a code, a
// length, an old pointer, a type index and a count, up to the "ENDB" block.
#include "formats/file_bld.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "formats/file_records.h"

// Picks one of four block walkers from the two header bytes after the signature, since pointer
// size changes the length of a block header and byte order changes how its length field is read.
// The chosen walker then hands blend_block one header at a time until "ENDB" stops it.
static const char header_blend[7] = {'B', 'L', 'E', 'N', 'D', 'E', 'R'};

// The layout is fixed by template arguments because the walker's callback receives only the block
// and the recovery state.
template <unsigned int header_size, int big_endian>
static data_check_t blend_block(const unsigned char *block, file_recovery_t *file_recovery) {
    if (memcmp(block, "ENDB", 4) == 0) {
        // The end block counts as its header alone; its length field is not read.
        fr_advance(file_recovery, header_size);
        return DC_STOP;
    }
    // The length excludes the header and sits at 4 in both layouts, before the pointer. With
    // 4-byte pointers, a block at 12 of length 100 leads to 12 + 20 + 100 = 132. The 64-bit sum
    // keeps a length near 2^32 from wrapping.
    return fr_advance(file_recovery, static_cast<uint64_t>(fb_u32(block, 4, big_endian)) + header_size);
}

static data_check_t data_check_blend4le(const unsigned char *buffer, const unsigned int buffer_size,
                                        file_recovery_t *file_recovery) {
    return fr_walk_records(buffer, buffer_size, file_recovery, 20, &blend_block<20, 0>);
}
static data_check_t data_check_blend4be(const unsigned char *buffer, const unsigned int buffer_size,
                                        file_recovery_t *file_recovery) {
    return fr_walk_records(buffer, buffer_size, file_recovery, 20, &blend_block<20, 1>);
}
static data_check_t data_check_blend8le(const unsigned char *buffer, const unsigned int buffer_size,
                                        file_recovery_t *file_recovery) {
    return fr_walk_records(buffer, buffer_size, file_recovery, 24, &blend_block<24, 0>);
}
static data_check_t data_check_blend8be(const unsigned char *buffer, const unsigned int buffer_size,
                                        file_recovery_t *file_recovery) {
    return fr_walk_records(buffer, buffer_size, file_recovery, 24, &blend_block<24, 1>);
}

static int header_check_blend(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                              const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 12)
        return 0;
    // Any byte other than "v" selects big-endian.
    const bool little_endian = buffer[8] == 'v';
    unsigned int header_size;
    data_check_fn_t data_check;
    if (buffer[7] == '_') {
        // Four fields of 4 bytes plus the pointer: 16 + 4 = 20 here, 16 + 8 = 24 below.
        header_size = 20;
        data_check = little_endian ? &data_check_blend4le : &data_check_blend4be;
    } else if (buffer[7] == '-') {
        header_size = 24;
        data_check = little_endian ? &data_check_blend8le : &data_check_blend8be;
    } else {
        return 0;
    }
    file_accept(file_recovery_new, file_hint_blend.extension);
    fr_start_walk(file_recovery_new, 12, header_size, data_check, &file_check_size);
    return 1;
}

void register_header_check_blend(file_stat_t *file_stat) {
    register_header_check(0, header_blend, sizeof(header_blend), &header_check_blend, file_stat);
}

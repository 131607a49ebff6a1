// file_mov.h - QuickTime movies and the ISO media files that share their atom ("box")
// layout: MP4, protected AAC, 3GPP, 3GPP2 and JPEG 2000.
#pragma once

#include "carve/filegen.h"

// Atom header: big-endian size of the whole atom (1: a 64-bit size follows the type),
// then four characters of type.
typedef struct {
    uint32_t size;
    uint32_t type;
} atom_struct;

typedef struct {
    uint32_t size;
    uint32_t type;
    uint64_t size64;
} atom64_struct;

void register_header_check_mov(file_stat_t *file_stat);
// Finds mdat atoms as files of their own (the "mov/mdat" choice, off by default).
void register_header_check_mov_mdat(file_stat_t *file_stat);
// For signatures of atoms met inside movies: a hit where the movie being carved expects its
// next top-level atom belongs to that movie.
int header_check_mov(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Walks the first atoms of the candidate to decide its kind.
int header_check_mov_aux(const unsigned char *buffer, const unsigned int buffer_size,
                         const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                         file_recovery_t *file_recovery_new);
// Follows the chain of top-level atoms; stops at the first unknown one.
data_check_t data_check_mov(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
// Keeps the size the chain of top-level atoms reached (the size check, under a name of its
// own so that a whole-file check can be keyed to these formats).
void file_check_mov(file_recovery_t *file_recovery);
// Puts the type of the file's first atom into its name.
void file_rename_mov(file_recovery_t *file_recovery);

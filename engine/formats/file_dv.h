// file_dv.h - DIF digital video, frame by frame (PAL 144000-byte frames, NTSC 120000).
#pragma once

#include "carve/filegen.h"

void register_header_check_dv(file_stat_t *file_stat);
int header_check_dv(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// The frame headers of the stream, one frame after the other.
data_check_t data_check_PAL(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
data_check_t data_check_NTSC(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery);
// Cuts the file to whole frames, and to the last ones whose blocks keep the sequence bits of
// the first block.
void file_check_dv_PAL(file_recovery_t *file_recovery);
void file_check_dv_NTSC(file_recovery_t *file_recovery);

// file_mlv.h - Magic Lantern raw video: a chain of blocks, each a four-character type, the
// block's 32-bit size (the whole block) and a 64-bit time stamp, starting with the "MLVI"
// file header.  A recording split over several files numbers its parts in that header.
#pragma once

#include "carve/filegen.h"

void register_header_check_mlv(file_stat_t *file_stat);
int header_check_mlv(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
data_check_t data_check_mlv(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
void file_check_mlv(file_recovery_t *file_recovery);
void file_rename_mlv(file_recovery_t *file_recovery);

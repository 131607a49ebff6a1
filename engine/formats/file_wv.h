// file_wv.h - WavPack audio, followed block by block through the tags after the blocks.
#pragma once

#include "carve/filegen.h"

void register_header_check_wv(file_stat_t *file_stat);
int header_check_wv(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// The blocks, then APE and ID3v1 tags; the file ends at the first byte that is none of them.
data_check_t data_check_wv(const unsigned char *buffer, const unsigned int buffer_size,
                           file_recovery_t *file_recovery);

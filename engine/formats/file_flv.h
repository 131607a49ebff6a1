// file_flv.h - Flash video, followed tag by tag.
#pragma once

#include "carve/filegen.h"

void register_header_check_flv(file_stat_t *file_stat);
int header_check_flv(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// The tags, each after the size of the one before it.
data_check_t data_check_flv(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
// Forgets the size of the last tag read (for tests: it is kept across files).
void reset_flv_state(void);

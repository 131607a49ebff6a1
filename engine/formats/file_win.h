// file_win.h - Opera preferences.
#pragma once

#include "carve/filegen.h"

void register_header_check_win(file_stat_t *file_stat);
int header_check_win(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// The file runs while its text converts to one-byte text.
data_check_t data_check_win(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);

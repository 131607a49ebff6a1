// file_evt.h - Windows event logs, walked record by record.
#pragma once

#include "carve/filegen.h"

// The header check installs data_check_evt only for blocks of at least 8 bytes; the two share
// their position through calculated_file_size in the recovery state.
void register_header_check_evt(file_stat_t *file_stat);
int header_check_evt(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
data_check_t data_check_evt(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *file_recovery);

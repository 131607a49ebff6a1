// file_vault.h - encrypted volumes of the SafeBoot kind.
#pragma once

#include "carve/filegen.h"

void register_header_check_vault(file_stat_t *file_stat);
int header_check_vault(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe_header_only, const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new);
// The volume ends right after the zero byte that follows its first identifier text.
data_check_t data_check_vault(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *file_recovery);

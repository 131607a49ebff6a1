// file_fs.h - Zope FileStorage databases, walked transaction by transaction.
#pragma once

#include "carve/filegen.h"

// Declares the checks of a transaction walk: the header check tests the first transaction and, for
// block sizes above 16, installs data_check_fs with calculated_file_size at 4.
void register_header_check_fs(file_stat_t *file_stat);
int header_check_fs(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
data_check_t data_check_fs(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *file_recovery);

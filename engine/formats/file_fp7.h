// file_fp7.h - FileMaker Pro 7 and 12 databases.
#pragma once

#include "carve/filegen.h"

// Declares a registration function, a header check that fills file_recovery_new for a candidate,
// and a file check that takes a recovery record.
void register_header_check_fp7(file_stat_t *file_stat);
int header_check_fp7(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
void file_check_fp7(file_recovery_t *file_recovery);

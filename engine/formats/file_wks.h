// file_wks.h - Lotus 1-2-3 worksheets.
#pragma once

#include "carve/filegen.h"

// Declares one registration that installs two checks, one for each form of the worksheet. They are
// kept apart because each gives the recovered file a different extension.
void register_header_check_wks(file_stat_t *file_stat);
int header_check_wks(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
int header_check_wk4(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);

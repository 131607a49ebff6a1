// file_atd.h - Abs0luteDatabase files.
#pragma once

#include "carve/filegen.h"

// The check's body comes from the FILE_SIGNATURE_ONLY_CHECK macro, so it ignores the buffer and
// accepts every call.
void register_header_check_atd(file_stat_t *file_stat);
int header_check_atd(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);

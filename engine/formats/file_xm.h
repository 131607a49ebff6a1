// file_xm.h - FastTracker II extended modules: the size comes from a walk over the
// module's patterns, instruments and samples.
#pragma once

#include "carve/filegen.h"

void register_header_check_xm(file_stat_t *file_stat);
int header_check_xm(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
void file_check_xm(file_recovery_t *file_recovery);

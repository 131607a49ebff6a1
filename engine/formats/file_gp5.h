// file_gp5.h - Guitar Pro 4 and 5 scores.
#pragma once

#include "carve/filegen.h"

void register_header_check_gp5(file_stat_t *file_stat);
int header_check_gp5(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// Ends a Guitar Pro 5 score after its last closing marker.
void file_check_gp5(file_recovery_t *file_recovery);

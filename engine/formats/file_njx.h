// file_njx.h - NJStar documents.
#pragma once

#include "carve/filegen.h"

void register_header_check_njx(file_stat_t *file_stat);
int header_check_njx(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// The document ends after its last "NJ*" 04.
void file_check_njx(file_recovery_t *file_recovery);

// file_mig.h - Windows migration backups, sized by walking their stream records.
#pragma once

#include "carve/filegen.h"

void register_header_check_mig(file_stat_t *file_stat);
int header_check_mig(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Ends the file 8 bytes into the first stream record that is short or has no "MRTS".
void file_check_mig(file_recovery_t *file_recovery);

// file_vmg.h - Nokia text messages (UTF-16LE vMessage).
#pragma once

#include "carve/filegen.h"

void register_header_check_vmg(file_stat_t *file_stat);
int header_check_vmg(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// The message ends after its closing "END:VMSG" line.
void file_check_vmg(file_recovery_t *file_recovery);

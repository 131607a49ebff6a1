// file_mfa.h - Multimedia Fusion projects.
#pragma once

#include "carve/filegen.h"

void register_header_check_mfa(file_stat_t *file_stat);
int header_check_mfa(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// The project ends 132 bytes after its last "!DNE!".
void file_check_mfa(file_recovery_t *file_recovery);

// file_vib.h - Veeam incremental backups.
#pragma once

#include "carve/filegen.h"

// Declares the registration and the check it installs, for a signature that starts at offset 4.
void register_header_check_vib(file_stat_t *file_stat);
int header_check_vib(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe_header_only, const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new);

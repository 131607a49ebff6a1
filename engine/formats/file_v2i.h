// file_v2i.h - v2i backups.
#pragma once

#include "carve/filegen.h"

// Declares the signature registration and the check it installs, which decides from the header
// alone.
void register_header_check_v2i(file_stat_t *file_stat);
int header_check_v2i(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe_header_only, const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new);

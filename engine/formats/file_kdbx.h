// file_kdbx.h - KeePass 2 databases (the container only).
#pragma once

#include "carve/filegen.h"

// Ties the KeePass 2 signature to a header check that sets a minimum size but reads no length.
void register_header_check_kdbx(file_stat_t *file_stat);
int header_check_kdbx(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);

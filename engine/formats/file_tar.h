// file_tar.h - tar archives ("ustar" magic at 257 of a 512-byte header block).
#pragma once

#include "carve/filegen.h"

void register_header_check_tar(file_stat_t *file_stat);
// Refuses a member header while a tar archive is being carved, so that the archive stays
// one file.
int header_check_tar(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);

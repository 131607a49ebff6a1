// file_xfi.h - XFI fuel injection system files, told by the maker's name at 16.
#pragma once

#include "carve/filegen.h"

void register_header_check_xfi(file_stat_t *file_stat);
int header_check_xfi(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);


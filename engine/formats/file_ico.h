// file_ico.h - Windows icons, sized from their directory.
#pragma once

#include "carve/filegen.h"

void register_header_check_ico(file_stat_t *file_stat);
int header_check_ico(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);

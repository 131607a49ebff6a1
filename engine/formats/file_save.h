// file_save.h - Assassin's Creed II saves, told by the UTF-16 game name at 8.
#pragma once

#include "carve/filegen.h"

void register_header_check_save(file_stat_t *file_stat);
int header_check_save(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);


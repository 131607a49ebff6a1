// file_vdi.h - VirtualBox disk images; fixed images take their size from the header.
#pragma once

#include "carve/filegen.h"

void register_header_check_vdi(file_stat_t *file_stat);
int header_check_vdi(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe_header_only, const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new);

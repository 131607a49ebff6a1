// file_rpm.h - RPM packages (lead format 3).
#pragma once

#include "carve/filegen.h"

void register_header_check_rpm(file_stat_t *file_stat);
int header_check_rpm(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Puts the package name of the lead into the recorded name.
void file_rename_rpm(file_recovery_t *file_recovery);

// file_vmdk.h - VMware sparse disk extents, versions 3 and 4.
#pragma once

#include "carve/filegen.h"

// Declares one registration that installs two checks, one for each signature family.
void register_header_check_vmdk(file_stat_t *file_stat);
// Needs 20 bytes and a nonzero field at 16.
int header_check_vmdk3(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe_header_only, const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new);
// Needs 48 bytes and nonzero fields at 20 and 44.
int header_check_vmdk4(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe_header_only, const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new);

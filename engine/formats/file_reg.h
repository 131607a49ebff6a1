// file_reg.h - Windows registry hives (NT "regf" and 9x "CREG").
#pragma once

#include "carve/filegen.h"

// Declares the registration of both hive checks: the NT one tests a header field and takes a time,
// the 9x one follows an offset to a second mark and takes no time.
void register_header_check_reg(file_stat_t *file_stat);
int header_check_reg_nt(const unsigned char *buffer, const unsigned int buffer_size,
                        const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                        file_recovery_t *file_recovery_new);
int header_check_reg_9x(const unsigned char *buffer, const unsigned int buffer_size,
                        const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                        file_recovery_t *file_recovery_new);

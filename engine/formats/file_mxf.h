// file_mxf.h - Material Exchange Format: KLV packets (a 16-byte key, a BER length, the
// value); the header partition pack gives where the footer partition starts, and the file
// ends after the packets that follow it.
#pragma once

#include "carve/filegen.h"

void register_header_check_mxf(file_stat_t *file_stat);
int header_check_mxf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
data_check_t data_check_mxf(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);

// file_dxf.h - DXF drawings, ended after their EOF line.
#pragma once

#include "carve/filegen.h"

// Registration leads to header_check_dxf, which sets file_check_dxf as the file check and, for
// blocks of more than 2 bytes, data_check_dxf to follow the data as it arrives.
void register_header_check_dxf(file_stat_t *file_stat);
int header_check_dxf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
data_check_t data_check_dxf(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
void file_check_dxf(file_recovery_t *file_recovery);

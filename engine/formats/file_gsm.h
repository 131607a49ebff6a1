// file_gsm.h - raw GSM 06.10 speech, 33-byte frames.
#pragma once

#include "carve/filegen.h"

void register_header_check_gsm(file_stat_t *file_stat);
int header_check_gsm(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// The frames, each starting with a byte from D0 to DF.
data_check_t data_check_gsm(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);

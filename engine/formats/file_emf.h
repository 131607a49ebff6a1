// file_emf.h - Windows enhanced metafiles, followed record by record up to the end-of-file record.
#pragma once

#include "carve/filegen.h"

void register_header_check_emf(file_stat_t *file_stat);
int header_check_emf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
data_check_t data_check_emf(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);

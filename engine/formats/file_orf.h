// file_orf.h - Olympus raw pictures (the IIRO form is a TIFF sized by the TIFF walk).
#pragma once

#include "carve/filegen.h"

void register_header_check_orf(file_stat_t *file_stat);
int header_check_orf_IIRS(const unsigned char *buffer, const unsigned int buffer_size,
                          const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                          file_recovery_t *file_recovery_new);
int header_check_orf_IIRO(const unsigned char *buffer, const unsigned int buffer_size,
                          const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                          file_recovery_t *file_recovery_new);

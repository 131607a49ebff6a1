// file_tib.h - Acronis True Image backups, first and second generation.
#pragma once

#include "carve/filegen.h"

void register_header_check_tib(file_stat_t *file_stat);
int header_check_tib(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe_header_only, const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new);
int header_check_tib2(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe_header_only, const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new);
// The image ends with the 512-byte unit whose last seven bytes are the footer.
data_check_t data_check_tib2(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *file_recovery);
// Keeps a size ending with the footer, else cuts after the last unit holding a nonzero byte.
void file_check_tib2(file_recovery_t *file_recovery);

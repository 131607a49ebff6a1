// file_ps.h - PostScript and Encapsulated PostScript documents.
#pragma once

#include "carve/filegen.h"

void register_header_check_ps(file_stat_t *file_stat);
int header_check_ps(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// Ends the document after its first "%%EOF" line.
data_check_t data_check_ps(const unsigned char *buffer, const unsigned int buffer_size,
                           file_recovery_t *file_recovery);
// The size the data check found, with the line end after "%%EOF".
void file_check_ps(file_recovery_t *file_recovery);

// file_mobi.h - Mobipocket e-books, ended by their FLIS/FCIS records.
#pragma once

#include "carve/filegen.h"

// Hooks the format into the carver: registration offers the header check, which reads the current
// record but can write the new one, and the file check works on the carved record.
void register_header_check_mobi(file_stat_t *file_stat);
int header_check_mobi(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
void file_check_mobi(file_recovery_t *file_recovery);

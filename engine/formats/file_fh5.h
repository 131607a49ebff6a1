// file_fh5.h - FreeHand 5 drawings, sized from their header.
#pragma once

#include "carve/filegen.h"

// Declares the registration, the header check that stores the length, and the file check that
// later applies it to file_size.
void register_header_check_fh5(file_stat_t *file_stat);
int header_check_fh5(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
void file_check_fh5(file_recovery_t *file_recovery);

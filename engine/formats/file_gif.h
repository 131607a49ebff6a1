// file_gif.h - GIF pictures, followed block by block up to the trailer.
#pragma once

#include "carve/filegen.h"

// Declares a block walk over calculated_file_size: data_check_gif reads an introducer and passes
// on to data_check_gif2, which skips sub-blocks and returns to it after an empty one.
void register_header_check_gif(file_stat_t *file_stat);
int header_check_gif(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
data_check_t data_check_gif(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
data_check_t data_check_gif2(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery);
// Sets file_size to 0 unless the two bytes before calculated_file_size are 00 3B.
void file_check_gif(file_recovery_t *file_recovery);

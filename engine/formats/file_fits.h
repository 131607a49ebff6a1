// file_fits.h - FITS scientific data: 80-byte header cards in 2880-byte blocks.
#pragma once

#include <cstdint>

#include "carve/filegen.h"

void register_header_check_fits(file_stat_t *file_stat);
int header_check_fits(const unsigned char *buffer, const unsigned int buffer_size,
                      const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                      file_recovery_t *file_recovery_new);
// Follows the chain of extension units.
data_check_t data_check_fits(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery);
// The data size in bytes of the header whose first card is at position, as a primary header
// counts it (PCOUNT and GCOUNT are not read); position is left at its END card, or at the
// first card that does not fit in the buffer.  May set the time.
uint64_t fits_info(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *file_recovery,
                   uint64_t *position);
// The unsigned value of an 80-byte card (0 without one).
uint64_t fits_get_val(const unsigned char *card);

// file_pnm.h - Netpbm pictures with a comment line: PBM, PGM and PPM.
#pragma once

#include "carve/filegen.h"

// Declares the registration of the Netpbm signatures and one header check per extension. The
// registration is the entry point; the checks are handed over as callbacks and return 1 or 0 for a
// candidate.
void register_header_check_pnm(file_stat_t *file_stat);
int header_check_pbm(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Differs from its two neighbours in the extension it gives, not in its test.
int header_check_pgm(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
int header_check_ppm(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);

// file_rx2.h - audio repair projects (RX 2).
#pragma once

#include "carve/filegen.h"

// Declares the registration of the signature and the check that it registers, which sizes the file
// from its header.
void register_header_check_rx2(file_stat_t *file_stat);
int header_check_rx2(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);

// file_par2.h - PAR2 recovery sets, followed packet by packet.
#pragma once

#include "carve/filegen.h"

// Recognises a set by its first packet, then steps from packet to packet by their declared lengths
// to find the end; the rename step walks the finished file again for a name.
void register_header_check_par2(file_stat_t *file_stat);
int header_check_par2(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
data_check_t data_check_par2(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
void file_rename_par2(file_recovery_t *file_recovery);

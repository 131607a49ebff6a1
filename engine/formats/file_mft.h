// file_mft.h - NTFS file records, sized by their allocated length.
#pragma once

#include "carve/filegen.h"

void register_header_check_mft(file_stat_t *file_stat);
int header_check_mft(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Names the record "record_<number>" from its header.
void file_rename_mft(file_recovery_t *file_recovery);

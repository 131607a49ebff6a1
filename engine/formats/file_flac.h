// file_flac.h - FLAC audio: the stream marker and its first metadata block.
#pragma once

#include "carve/filegen.h"

void register_header_check_flac(file_stat_t *file_stat);
// The file check of a stream: its size as it stands (the stream has no end of its own that
// the search follows; the whole-file check of a guessed FLAC is keyed to it).
void file_check_flac(file_recovery_t *file_recovery);
int header_check_flac(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);

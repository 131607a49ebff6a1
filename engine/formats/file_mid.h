// file_mid.h - Standard MIDI files: the header chunk "MThd" and the track chunks "MTrk"
// that follow it, each a big-endian length and its data.
#pragma once

#include "carve/filegen.h"

void register_header_check_mid(file_stat_t *file_stat);
int header_check_mid(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
data_check_t data_check_midi(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
void file_check_midi(file_recovery_t *file_recovery);

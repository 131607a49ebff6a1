// file_m2ts.h - MPEG transport streams: plain 188-byte packets, and the 192-byte packets of
// Blu-ray discs and camcorders (a 4-byte time stamp before each 188-byte packet).
#pragma once

#include "carve/filegen.h"

// The Blu-ray and camcorder texts at their fixed offsets (the "m2ts" choice).
void register_header_check_m2ts(file_stat_t *file_stat);
// The sync byte itself (the "ts" choice).
void register_header_check_ts(file_stat_t *file_stat);
// 188-byte packets.
int header_check_m2t(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// 192-byte packets.
int header_check_m2ts(const unsigned char *buffer, const unsigned int buffer_size,
                      const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                      file_recovery_t *file_recovery_new);
// Follow the packet grid; the file ends where a packet lacks its sync byte.
data_check_t data_check_ts_188(const unsigned char *buffer, const unsigned int buffer_size,
                               file_recovery_t *file_recovery);
data_check_t data_check_ts_192(const unsigned char *buffer, const unsigned int buffer_size,
                               file_recovery_t *file_recovery);
// Put the packet identifier of the first packet into the recorded name.
void file_rename_ts_188(file_recovery_t *file_recovery);
void file_rename_ts_192(file_recovery_t *file_recovery);

// file_swf.h - compiled Flash movies, plain ("FWS") and zlib-compressed ("CWS").
#pragma once

#include <cstdint>

#include "carve/filegen.h"

void register_header_check_swf(file_stat_t *file_stat);
// The plain movie: version, length and the frame rectangle at 8.
int header_check_swf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// The compressed movie: the frame rectangle at the start of the inflated data.
int header_check_swfc(const unsigned char *buffer, const unsigned int buffer_size,
                      const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                      file_recovery_t *file_recovery_new);
// Reads one signed field of nbit bits (most significant first) at *data, bit *bit (0 the top
// bit of the byte), and moves both past it.
int32_t read_SB(const unsigned char **data, unsigned int *bit, const unsigned int nbit);

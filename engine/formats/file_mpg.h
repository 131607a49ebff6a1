// file_mpg.h - MPEG-1 and MPEG-2 program (system) streams and MPEG-1/2 and MPEG-4 video
// elementary streams, told by their start codes and followed packet by packet.
#pragma once

#include "carve/filegen.h"

void register_header_check_mpg(file_stat_t *file_stat);
// A video sequence header (00 00 01 B3).
int header_check_mpg_Sequence(const unsigned char *buffer, const unsigned int buffer_size,
                              const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                              file_recovery_t *file_recovery_new);
// An MPEG-4 visual object (00 00 01 B5).
int header_check_mpg4_ElemVideo(const unsigned char *buffer, const unsigned int buffer_size,
                                const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                                file_recovery_t *file_recovery_new);
// A pack header (00 00 01 BA) of an MPEG-1 or MPEG-2 program stream.
int header_check_mpg_Pack(const unsigned char *buffer, const unsigned int buffer_size,
                          const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                          file_recovery_t *file_recovery_new);
// A system header (00 00 01 BB).
int header_check_mpg_System(const unsigned char *buffer, const unsigned int buffer_size,
                            const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                            file_recovery_t *file_recovery_new);
// Follows the start-code packets; the file ends at the first place that is not one.
data_check_t data_check_mpg(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
// The length of the packet whose start code (00 00 01 and the code byte) begins buffer, or 0
// when it cannot be told.  Reads at most 14 bytes.
unsigned int calculate_packet_size(const unsigned char *buffer);

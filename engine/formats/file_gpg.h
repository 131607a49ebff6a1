// file_gpg.h - OpenPGP data in binary form: encrypted messages and key blocks.
#pragma once

#include <cstdint>

#include "carve/filegen.h"

void register_header_check_gpg(file_stat_t *file_stat);
int header_check_gpg(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Walks the packets again: the file ends after its last packet.
void file_check_gpg(file_recovery_t *file_recovery);

// New-format body length at buf (1, 2 or 5 bytes read, counted in length_type); partial is set
// for a partial body length.
uint32_t new_format_packet_length(const unsigned char *buf, unsigned int *length_type, int *partial);
// Old-format length of the packet whose tag byte is at buf; length_type counts the tag byte.
// An indeterminate length sets stop and gives 0.
uint32_t old_format_packet_length(const unsigned char *buf, unsigned int *length_type, int *stop);

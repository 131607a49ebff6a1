// luks.h - LUKS encrypted volume recogniser.
#pragma once

#include "core/common.h"

// The LUKS header: magic "LUKS" 0xBA 0xBE at 0, big-endian version at 6, payloadOffset at
// 104 (sectors), uuid text at 168; read by byte offset.
struct luks_phdr;

void set_LUKS_info(const struct luks_phdr *sb, partition_t *partition);
// Reads 512 bytes at part_offset; 0 when they start with the LUKS magic.
int check_LUKS(disk_t *disk, partition_t *partition);
int recover_LUKS(disk_t *disk, const struct luks_phdr *sb, partition_t *partition, const int verbose,
                 const int dump_ind);

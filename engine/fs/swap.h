// swap.h - Linux swap area recogniser.
#pragma once

#include "core/common.h"

// The first 8192 bytes of a swap area: version at 1024, last page at 1028, and the
// signature ending the first page (4086 for 4 KiB pages, 8182 for 8 KiB pages).
struct swap_header;

#define SWAP_HEADER_SIZE 8192

// 0 when "SWAP-SPACE" or "SWAPSPACE2" ends the first 4096 or 8192 bytes.
int test_Linux_SWAP(const struct swap_header *swap_header);
void set_Linux_SWAP_info(const struct swap_header *swap_header, partition_t *partition);
// Reads 8192 bytes at part_offset; 0 when they hold a swap header.
int check_Linux_SWAP(disk_t *disk, partition_t *partition);
// Also sets the table types and the area's size.
int recover_Linux_SWAP(const struct swap_header *swap_header, partition_t *partition);

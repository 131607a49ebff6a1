// lvm.h - LVM physical volume recognisers (format 1 header, format 2 label).
#pragma once

#include "core/common.h"

// Format 1 header at the start of the volume ("HM", version, pe_on_disk at 36, pv_uuid at
// 44, vg_name at 172, pv_status at 436 ... pe_allocated at 460), and the format 2 label
// header in the volume's second sector ("LVM2 001" at 24, offset_xl at 20); read by offset.
typedef struct pv_disk_v2_s pv_disk_v2_t;
struct lvm2_label_header;

int test_LVM(disk_t *disk, const pv_disk_v2_t *pv, const partition_t *partition, const int verbose,
             const int dump_ind);
// Reads 1024 bytes at part_offset; 0 when they hold an LVM1 physical volume header.
int check_LVM(disk_t *disk, partition_t *partition, const int verbose);
int recover_LVM(disk_t *disk, const pv_disk_v2_t *pv, partition_t *partition, const int verbose,
                const int dump_ind);
int test_LVM2(disk_t *disk, const struct lvm2_label_header *lh, const partition_t *partition,
              const int verbose, const int dump_ind);
// Reads the label sector at part_offset + 512; 0 when it holds an LVM2 label.
int check_LVM2(disk_t *disk, partition_t *partition, const int verbose);
// buf is the 512-byte label sector.
int recover_LVM2(disk_t *disk, const unsigned char *buf, partition_t *partition, const int verbose,
                 const int dump_ind);

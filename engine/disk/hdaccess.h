// hdaccess.h - what every disk layer shares: record defaults and release, the bounce-buffer
// reads and writes for requests that are not in whole sectors, size reconciliation, the
// cylinder/head/sector conversions and the size texts.
#pragma once

#include <cstdint>

#include "core/common.h"

// A cylinder/head/sector triple.
typedef struct CHS_struct {
    uint32_t cylinder;
    unsigned int head;
    unsigned int sector;
} CHS_t;

// One device read or write of whole sectors at a position relative to the record (the
// record's own offset is added by the function).
typedef int (*disk_pread_fnct_t)(disk_t *disk, void *buffer, const uint32_t count,
                                 const uint64_t offset);
typedef int (*disk_pwrite_fnct_t)(disk_t *disk, const void *buffer, const uint32_t count,
                                  const uint64_t offset);

// Defaults of a new record: no sizes, texts or bounce buffers, unit DISK_UNIT_CHS.
void init_disk(disk_t *disk);
// Frees device, model, serial_no, fw_rev, data, both bounce buffers and the record.
void generic_clean(disk_t *disk);

// A read or write of any position and length through whole-sector device operations.
// Aligned requests (and, with DISK_MODE_DIRECT, an aligned buffer) go straight to the
// device; others go through rbuffer / wbuffer covering the whole sectors.  The result
// counts only the requested bytes really transferred.
int align_pread(disk_pread_fnct_t fnct_pread, disk_t *disk, void *buffer, const uint32_t count,
                const uint64_t offset);
int align_pwrite(disk_pread_fnct_t fnct_pread, disk_pwrite_fnct_t fnct_pwrite, disk_t *disk,
                 const void *buffer, const uint32_t count, const uint64_t offset);

// Reads count bytes at offset through the disk's own read; the bytes it could not read
// (a short read at the disk's end, a failed read) are zeros. Gives the bytes really read.
uint32_t disk_pread_zero_filled(disk_t *disk, void *buffer, const uint32_t count,
                                const uint64_t offset);

// Reconciles disk_real_size, the cylinder count and disk_size.
void update_disk_car_fields(disk_t *disk);
// Copies cylinders, heads and sectors per head.
void dup_geometry(CHSgeometry_t *CHS_dst, const CHSgeometry_t *CHS_source);

// Geometry from the partition table in sector (the first sector of the disk).
void autoset_geometry(disk_t *disk, const unsigned char *sector, const int verbose);
void hd_update_geometry(disk_t *disk, const int verbose);
void hd_update_all_geometry(const list_disk_t *list_disk, const int verbose);

// Sector-size, heads and sectors values safe to divide by (a device may report 0).
uint32_t disk_sector_size(const disk_t *disk);

// Conversions between byte offsets and cylinder/head/sector (sector counts from 1).
unsigned int offset2sector(const disk_t *disk, const uint64_t offset);
unsigned int offset2head(const disk_t *disk, const uint64_t offset);
uint32_t offset2cylinder(const disk_t *disk, const uint64_t offset);
void offset2CHS(const disk_t *disk, const uint64_t offset, CHS_t *CHS);
uint32_t C_H_S2LBA(const disk_t *disk, const unsigned int C, const unsigned int H,
                   const unsigned int S);
uint64_t CHS2offset(const disk_t *disk, const CHS_t *CHS);
void log_CHS_from_LBA(const disk_t *disk, const uint64_t pos_LBA);

// The "sectors,buffer,first(C/H/S)" part of the device read and write messages: the sector
// count of a transfer of count bytes at the absolute byte position, its first sector and
// that sector's cylinder/head/sector.
typedef struct io_place_struct {
    unsigned int sectors;
    unsigned long first;
    unsigned int c, h, s;
} io_place_t;
io_place_t io_place_of(const disk_t *disk, const uint32_t count, const uint64_t position);

// The size text ("%u B", "%u KB / %u KiB", ... "%u TB / %u TiB") into text (>= 40 bytes).
void size_to_unit(const uint64_t disk_size, char *buffer);

// Host-protected-area queries are not built in: does nothing.
void disk_get_hpa_dco(const int hd_h, disk_t *disk);

// ntfs.h - NTFS boot sector recogniser, the volume name from the volume's MFT record, and
// bounds-checked walkers over MFT records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/common.h"

// NTFS boot sector (512 bytes, little-endian).
struct __attribute__((packed)) ntfs_boot_sector {
    uint8_t ignored[3];               // 0
    uint8_t system_id[8];             // 3: "NTFS    "
    uint8_t sector_size[2];           // 11
    uint8_t sectors_per_cluster;      // 13
    uint16_t reserved;                // 14
    uint8_t fats;                     // 16
    uint8_t dir_entries[2];           // 17
    uint8_t sectors[2];               // 19
    uint8_t media;                    // 21
    uint16_t fat_length;              // 22
    uint16_t secs_track;              // 24
    uint16_t heads;                   // 26
    uint32_t hidden;                  // 28
    uint32_t total_sect;              // 32
    uint8_t physical_drive;           // 36
    uint8_t unused;                   // 37
    uint16_t reserved2;               // 38
    uint64_t sectors_nbr;             // 40: sectors of the volume minus one
    uint64_t mft_lcn;                 // 48
    uint64_t mftmirr_lcn;             // 56
    int8_t clusters_per_mft_record;   // 64
    uint8_t reserved0[3];             // 65
    int8_t clusters_per_index_record; // 68
    uint8_t reserved1[3];             // 69
    uint64_t volume_serial_number;    // 72
    uint32_t checksum;                // 80
    uint8_t bootstrap[426];           // 84
    uint16_t marker;                  // 510
};
static_assert(sizeof(struct ntfs_boot_sector) == 512 &&
              offsetof(struct ntfs_boot_sector, sectors_nbr) == 40 &&
              offsetof(struct ntfs_boot_sector, clusters_per_mft_record) == 64);

// MFT record header (48 bytes); the update sequence is not applied by the walkers.
struct __attribute__((packed)) ntfs_recordheader {
    uint8_t magic[4];            // 0: "FILE"
    uint16_t usa_ofs;            // 4
    uint16_t usa_count;          // 6
    uint64_t lsn;                // 8
    uint16_t sequence_number;    // 16
    uint16_t link_count;         // 18
    uint16_t attrs_offset;       // 20
    uint16_t flags;              // 22
    uint32_t bytes_in_use;       // 24
    uint32_t bytes_allocated;    // 28
    uint64_t base_mft_record;    // 32
    uint16_t next_attr_instance; // 40
    uint16_t reserved;           // 42
    uint32_t mft_record_number;  // 44
};
static_assert(sizeof(struct ntfs_recordheader) == 48);

struct __attribute__((packed)) ntfs_attribheader {
    uint32_t type;        // 0: 0xFFFFFFFF ends the list
    uint32_t cbAttribute; // 4
    uint8_t bNonResident; // 8
    uint8_t cName;        // 9
    uint16_t offName;     // 10
    uint16_t flags;       // 12
    uint16_t idAttribute; // 14
};

struct __attribute__((packed)) ntfs_attribresident {
    struct ntfs_attribheader header;
    uint32_t cbAttribData;  // 16
    uint16_t offAttribData; // 20
    uint8_t bIndexed;       // 22
    uint8_t padding;        // 23
};

struct __attribute__((packed)) ntfs_attribnonresident {
    struct ntfs_attribheader header;
    uint64_t startVCN;      // 16
    uint64_t lastVCN;       // 24
    uint16_t offDataRuns;   // 32
    uint16_t compUnitSize;  // 34
    uint32_t padding;       // 36
    uint64_t cbAllocated;   // 40
    uint64_t cbAttribData;  // 48
    uint64_t cbInitData;    // 56
};
static_assert(sizeof(struct ntfs_attribresident) == 24 &&
              sizeof(struct ntfs_attribnonresident) == 64);

#define NTFS_AT_VOLUME_NAME 0x60
#define NTFS_AT_DATA 0x80

// Bytes per sector (16 bits at 11).
unsigned int ntfs_sector_size(const struct ntfs_boot_sector *ntfs_header);
// 0 when the boot sector is a valid NTFS boot sector for the partition, 1 otherwise.
int test_NTFS(const disk_t *disk, const struct ntfs_boot_sector *ntfs_header,
              const partition_t *partition, const int verbose, const int dump_ind);
// Kind, block size, description and the volume name (read from MFT record 3).
void set_NTFS_info(disk_t *disk, const struct ntfs_boot_sector *ntfs_header,
                   partition_t *partition);
// Reads 512 bytes at part_offset; 0 and refreshed info when they are NTFS, else 1.
int check_NTFS(disk_t *disk, partition_t *partition, const int verbose, const int dump_ind);
// Describes the volume of an already read boot sector; with backup the sector is the
// volume's last one and part_offset moves back to the volume's start.
int recover_NTFS(disk_t *disk, const struct ntfs_boot_sector *ntfs_header,
                 partition_t *partition, const int verbose, const int dump_ind,
                 const int backup);
int log_ntfs_info(const struct ntfs_boot_sector *ntfs_header);
// The MFT record size a boot sector declares, or 0 when it is not a power of two from 256
// to 65536 bytes.
unsigned int ntfs_mft_record_size(const struct ntfs_boot_sector *ntfs_header);

// 1 when the partition's MBR type (arch_i386) is 0x07 or 0x17.
int is_part_ntfs(const partition_t *partition);
// is_part_ntfs, or the partition's kind is NTFS.
int is_ntfs(const partition_t *partition);

// MFT record walkers; end is the first byte past the buffer.
const struct ntfs_attribheader *ntfs_getattributeheaders(const struct ntfs_recordheader *record);
const struct ntfs_attribheader *ntfs_findattribute(const struct ntfs_recordheader *record,
                                                   const uint32_t attrType, const char *end);
const struct ntfs_attribheader *ntfs_nextattribute(const struct ntfs_attribheader *attrib,
                                                   const uint32_t attrType, const char *end);
const char *ntfs_getattributedata(const struct ntfs_attribresident *attrib, const char *end);
long int ntfs_get_first_rl_element(const struct ntfs_attribnonresident *attrnr, const char *end);

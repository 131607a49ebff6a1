// parti386.h - the MBR partition table handler: the four entries of the first sector and
// the chain of extended boot records holding the logical partitions.
#pragma once

#include <cstdint>

#include "core/common.h"

// MBR type bytes the engine tests or sets.
#define P_NO_OS 0x00
#define P_12FAT 0x01
#define P_16FAT 0x04
#define P_EXTENDED 0x05
#define P_16FATBD 0x06
#define P_NTFS 0x07
#define P_OS2MB 0x0A
#define P_32FAT 0x0B
#define P_32FAT_LBA 0x0C
#define P_16FATBD_LBA 0x0E
#define P_EXTENDX 0x0F
#define P_12FATH 0x11
#define P_16FATH 0x14
#define P_16FATBDH 0x16
#define P_NTFSH 0x17
#define P_32FATH 0x1B
#define P_32FAT_LBAH 0x1C
#define P_16FATBD_LBAH 0x1E
#define P_NETWARE 0x65
#define P_LINSWAP 0x82
#define P_LINUX 0x83
#define P_LINUXEXTENDX 0x85
#define P_LVM 0x8E
#define P_FREEBSD 0xA5
#define P_OPENBSD 0xA6
#define P_NETBSD 0xA9
#define P_HFS 0xAF
#define P_SUN 0xBF
#define P_BEOS 0xEB
#define P_GPT 0xEE
#define P_RAID 0xFD

// One 16-byte table entry (in the MBR at 446 and in each extended boot record).
struct __attribute__((packed)) partition_dos {
    uint8_t boot_ind;   // 0x80 bootable
    uint8_t head;       // start head
    uint8_t sector;     // bits 0-5 start sector, bits 6-7 cylinder bits 8-9
    uint8_t cyl;        // start cylinder bits 0-7
    uint8_t sys_ind;    // type
    uint8_t end_head;
    uint8_t end_sector;
    uint8_t end_cyl;
    uint32_t start4;    // first sector, relative to the table's base
    uint32_t size4;     // sectors
};
static_assert(sizeof(struct partition_dos) == 16);

#define TAB_PART 0x1BE
#define s_cyl(p) ((unsigned int)(p)->cyl | (((unsigned int)(p)->sector << 2) & 0x300))
#define s_head(p) ((unsigned int)(p)->head)
#define s_sect(p) ((unsigned int)(p)->sector & 0x3F)
#define e_cyl(p) ((unsigned int)(p)->end_cyl | (((unsigned int)(p)->end_sector << 2) & 0x300))
#define e_head(p) ((unsigned int)(p)->end_head)
#define e_sect(p) ((unsigned int)(p)->end_sector & 0x3F)

// 1 for the extended types (low seven bits 5, or 0x0F).
static inline int is_extended(const unsigned int part_type)
{
    return (part_type & 0x7F) == P_EXTENDED || part_type == P_EXTENDX;
}

extern const arch_fnct_t arch_i386;

list_part_t *read_part_i386(disk_t *disk, const int verbose, const int saveheader);
int check_part_i386(disk_t *disk, const int verbose, partition_t *partition, const int saveheader);
const char *get_partition_typename_i386(const partition_t *partition);
unsigned int get_part_type_i386(const partition_t *partition);
int is_part_known_i386(const partition_t *partition);
// 1 when the end mark is missing, else 0 with the geometry the entries suggest.
int get_geometry_from_i386mbr(const unsigned char *sector, const int verbose,
                              CHSgeometry_t *geometry);
// Fills partition from a table entry whose sectors count from base (bytes).
void i386_entry2partition(disk_t *disk, const uint64_t base, partition_t *partition,
                          const struct partition_dos *entry, const status_type_t status,
                          const unsigned int order, const int verbose, const int saveheader);
void log_dos_entry(const struct partition_dos *entry);
const char *errmsg_i386_entry2partition(const errcode_type_t errcode);

// Table writing and editing.
int write_part_i386(disk_t *disk, const list_part_t *list_part, const int ro, const int verbose);
// Builds the table entry of partition, its sectors counted from base (bytes).
void partition2_i386_entry(const disk_t *disk, const uint64_t base, const partition_t *partition,
                           struct partition_dos *entry);
int write_MBR_code_i386(disk_t *disk);
// The built-in boot program (440 bytes): prints that the disk holds no operating system
// and halts.
extern const unsigned char mbr_boot_code_i386[440];
int erase_list_part_i386(disk_t *disk);
int set_part_type_i386(partition_t *partition, unsigned int part_type);
void set_next_status_i386(const disk_t *disk, partition_t *partition);
void set_prev_status_i386(const disk_t *disk, partition_t *partition);
int parti386_can_be_ext(const disk_t *disk, const partition_t *partition);
list_part_t *init_part_order_i386(const disk_t *disk, list_part_t *list_part);
int test_structure_i386(const list_part_t *list_part);
void init_structure_i386(const disk_t *disk, list_part_t *list_part, const int verbose);
// Command-line adder: "c,N", "h,N", "s,N" the start cylinder, head and sector, "C,N",
// "H,N", "S,N" the end (the disk's last by default), "T,XX" the type; any other item ends
// the command.  A partition with a type, a start past 0 and an end beyond it is inserted
// with the first of logical, bootable and primary that keeps the table sound (else
// deleted); any other is freed.
list_part_t *add_partition_i386_cli(const disk_t *disk, list_part_t *list_part, char **current_cmd);
int recover_i386_logical(disk_t *disk, const unsigned char *sector, partition_t *partition);

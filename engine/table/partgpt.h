// partgpt.h - the GUID partition table handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/common.h"

// GPT header (the first 92 bytes of its sector; little-endian).
struct __attribute__((packed)) gpt_hdr {
    uint8_t hdr_sig[8];      // "EFI PART"
    uint32_t hdr_revision;   // 0x00010000
    uint32_t hdr_size;
    uint32_t hdr_crc_self;
    uint32_t __reserved;
    uint64_t hdr_lba_self;
    uint64_t hdr_lba_alt;
    uint64_t hdr_lba_start;
    uint64_t hdr_lba_end;
    uint8_t hdr_guid[16];    // efi_guid_t layout
    uint64_t hdr_lba_table;
    uint32_t hdr_entries;
    uint32_t hdr_entsz;
    uint32_t hdr_crc_table;
    uint8_t padding[420];
};
static_assert(sizeof(struct gpt_hdr) == 512 && offsetof(struct gpt_hdr, hdr_crc_table) == 88);

// GPT entry (the first 128 bytes of each slot).
struct __attribute__((packed)) gpt_ent {
    uint8_t ent_type[16]; // efi_guid_t layout; all zero for a free slot
    uint8_t ent_uuid[16];
    uint64_t ent_lba_start;
    uint64_t ent_lba_end; // inclusive
    uint64_t ent_attr;
    uint8_t ent_name[72]; // 36 UTF-16LE units
};
static_assert(sizeof(struct gpt_ent) == 128);

#define GPT_HDR_SIG "EFI PART"
#define GPT_HDR_REVISION 0x00010000u

// A GUID written in its text form's groups, stored in the on-disk layout (the first three
// groups little-endian).
constexpr efi_guid_t make_efi_guid(uint32_t a, uint16_t b, uint16_t c, uint16_t d, uint64_t e)
{
    return efi_guid_t{a, b, c, (uint8_t)(d >> 8), (uint8_t)d,
                      {(uint8_t)(e >> 40), (uint8_t)(e >> 32), (uint8_t)(e >> 24),
                       (uint8_t)(e >> 16), (uint8_t)(e >> 8), (uint8_t)e}};
}

// GUIDs compare as their 16 stored bytes.
static inline int guid_cmp(const efi_guid_t &a, const efi_guid_t &b)
{
    return memcmp(&a, &b, sizeof(efi_guid_t));
}
static inline efi_guid_t guid_from_bytes(const uint8_t *bytes)
{
    efi_guid_t g;
    memcpy(&g, bytes, sizeof(g));
    return g;
}
static inline int guid_is_zero(const efi_guid_t &a)
{
    static const efi_guid_t zero = {};
    return guid_cmp(a, zero) == 0;
}

#define GPT_ENT_TYPE_UNUSED make_efi_guid(0, 0, 0, 0, 0)
#define GPT_ENT_TYPE_EFI make_efi_guid(0xC12A7328, 0xF81F, 0x11D2, 0xBA4B, 0x00A0C93EC93BULL)
#define GPT_ENT_TYPE_MBR make_efi_guid(0x024DEE41, 0x33E7, 0x11D3, 0x9D69, 0x0008C781F39FULL)
#define GPT_ENT_TYPE_MS_RESERVED make_efi_guid(0xE3C9E316, 0x0B5C, 0x4DB8, 0x817D, 0xF92DF00215AEULL)
#define GPT_ENT_TYPE_MS_BASIC_DATA make_efi_guid(0xEBD0A0A2, 0xB9E5, 0x4433, 0x87C0, 0x68B6B72699C7ULL)
#define GPT_ENT_TYPE_LINUX_RAID make_efi_guid(0xA19D880F, 0x05FC, 0x4D3B, 0xA006, 0x743F0F84911EULL)
#define GPT_ENT_TYPE_LINUX_SWAP make_efi_guid(0x0657FD6D, 0xA4AB, 0x43C4, 0x84E5, 0x0933C84B4F4FULL)
#define GPT_ENT_TYPE_LINUX_DATA make_efi_guid(0x0FC63DAF, 0x8483, 0x4772, 0x8E79, 0x3D69D8477DE4ULL)
#define GPT_ENT_TYPE_LINUX_LVM make_efi_guid(0xE6D6D379, 0xF507, 0x44C2, 0xA23C, 0x238F2A3DF928ULL)
#define GPT_ENT_TYPE_MAC_HFS make_efi_guid(0x48465300, 0x0000, 0x11AA, 0xAA11, 0x00306543ECACULL)

extern const arch_fnct_t arch_gpt;

list_part_t *read_part_gpt(disk_t *disk, const int verbose, const int saveheader);
int check_part_gpt(disk_t *disk, const int verbose, partition_t *partition, const int saveheader);
const char *get_partition_typename_gpt(const partition_t *partition);
// The display name of a GPT type, or NULL for a type not in the table.
const char *get_gpt_typename(const efi_guid_t part_type_gpt);
int is_part_known_gpt(const partition_t *partition);

// Table writing and editing (partgptw.cpp).
int write_part_gpt(disk_t *disk, const list_part_t *list_part, const int ro, const int verbose);
// The protective (or hybrid) MBR written with a GPT; 0 on success.
int write_part_gpt_i386(disk_t *disk, const list_part_t *list_part);
list_part_t *init_part_order_gpt(const disk_t *disk, list_part_t *list_part);
void set_next_status_gpt(const disk_t *disk, partition_t *partition);
int test_structure_gpt(const list_part_t *list_part);
void init_structure_gpt(const disk_t *disk, list_part_t *list_part, const int verbose);
// Command-line adder: a partition from sector 1 to the end of the disk, then "s,N" the
// start sector, "S,N" the end sector, "T,XX" the type; any other item ends the command.
// A partition with a size and a type GUID is inserted as primary (deleted when it
// overlaps another); any other is freed.
list_part_t *add_partition_gpt_cli(const disk_t *disk, list_part_t *list_part, char **current_cmd);

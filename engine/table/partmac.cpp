// partmac.cpp - the Apple partition map handler.
#include "table/partmac.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "table/analyse.h"
#include "table/chgtype.h"
#include "disk/fnctdsk.h"
#include "fs/fs_bytes.h"
#include "core/intrf.h"
#include "core/intrfn.h"
#include "core/log.h"
#include "disk/log_part.h"
#include "disk/savehdr.h"

// Turns the map entries found from block 1 onward into a list of partition records and supplies,
// through arch_mac, the callbacks that check, name, edit and test them. The text type of an entry
// becomes a small code in mac_type_from_name, and that code later selects the file-system check in
// check_part_mac. A second path builds records from command text: cli_item steps through the
// items, read_sector_range_cli fills in the range and insert_cli_partition links the record or
// frees it. The overlap and insertion helpers work on byte offsets alone, which lets the Sun
// handler share them.
#define MAC_BLOCK 512
#define MAC_TYPE_UNKNOWN 0x08

// The lookup stops at the null name, so a new row must go before the closing one. The codes are
// the ones mac_type_from_name gives out.
static const struct {
    uint32_t part_type;
    const char *name;
} mac_sys_types[] = {
    {0x01, "Driver43"},      {0x02, "Driver_ATA"}, {0x03, "Driver_IOKit"},  {0x04, "Free"},
    {0x05, "FWDriver"},      {0x82, "Swap"},       {0x83, "Linux"},         {0xAF, "HFS"},
    {0x06, "partition_map"}, {0x07, "Patches"},    {0x08, "Unknown"},       {0x09, "NewWorld"},
    {0x0A, "Driver"},        {0x0B, "MFS"},        {0x0C, "ProDOS"},        {0x0D, "DOS_FAT_32"},
    {0, nullptr},
};

static int write_part_mac(disk_t *disk, const list_part_t *list_part, const int ro, const int verbose) {
    (void)disk;
    (void)list_part;
    (void)verbose;
    // Nothing is written to the disk: a read-only call succeeds and a real write reports -1.
    return ro ? 0 : -1;
}

static list_part_t *init_part_order_mac(const disk_t *disk, list_part_t *list_part) {
    (void)disk;
    // Entries keep the order number they got from their position in the map.
    return list_part;
}

static void set_next_status_mac(const disk_t *disk, partition_t *partition) {
    (void)disk;
    // Any status other than deleted becomes deleted, so two calls on a primary partition bring it
    // back to primary. Both status slots of arch_mac use this function, so stepping either way
    // gives the same result.
    partition->status = partition->status == STATUS_DELETED ? STATUS_PRIM : STATUS_DELETED;
}

static int test_structure_mac(const list_part_t *list_part) {
    // The overlap test runs on a separate sorted list, which leaves the caller's order alone; only
    // that list is released afterwards, since its partitions still belong to the caller.
    list_part_t *sorted = gen_sorted_partition_list(list_part);
    const int res = is_part_overlapping(sorted);
    part_free_list_only(sorted);
    return res;
}

static unsigned int get_part_type_mac(const partition_t *partition) { return partition->part_type_mac; }

static int set_part_type_mac(partition_t *partition, unsigned int part_type) {
    // Zero is refused with 1 and the old type stays, because add_partition_mac_cli reads type 0 as
    // "no type chosen".
    if (part_type > 0 && part_type <= 255) {
        partition->part_type_mac = part_type;
        return 0;
    }
    return 1;
}

// Marks both partitions of every overlapping pair; the others become primary, or all
// deleted when the handler's structure test refuses them.  Shared with the Sun handler.
void init_structure_table(const disk_t *disk, list_part_t *list_part, const int verbose) {
    (void)verbose;
    for (list_part_t *e = list_part; e != nullptr; e = e->next)
        e->to_be_removed = 0;
    // Only the end of a is compared with the start of b, so the list must be sorted by offset. The
    // end is inclusive: a partition at 0 of 1024 bytes ends at 1023 and does not overlap one
    // starting at 1024.
    for (list_part_t *a = list_part; a != nullptr; a = a->next)
        for (list_part_t *b = a->next; b != nullptr; b = b->next)
            if (a->part->part_offset + a->part->part_size - 1 >= b->part->part_offset) {
                a->to_be_removed = 1;
                b->to_be_removed = 1;
            }
    list_part_t *kept = nullptr;
    for (list_part_t *e = list_part; e != nullptr; e = e->next) {
        // A partition of an overlapping pair is passed over here and keeps the status it came
        // with.
        if (e->to_be_removed)
            continue;
        int insert_error = 0;
        kept = insert_new_partition(kept, e->part, 0, &insert_error);
    }
    for (list_part_t *e = kept; e != nullptr; e = e->next)
        e->part->status = STATUS_PRIM;
    // The test runs on the kept partitions alone, so a conflict already set aside above cannot
    // cause the rest to be refused.
    if (disk->arch != nullptr && disk->arch->test_structure != nullptr && disk->arch->test_structure(kept) != 0)
        for (list_part_t *e = kept; e != nullptr; e = e->next)
            e->part->status = STATUS_DELETED;
    part_free_list_only(kept);
}

void init_structure_mac(const disk_t *disk, list_part_t *list_part, const int verbose) {
    init_structure_table(disk, list_part, verbose);
}

static const char *get_partition_typename_mac(const partition_t *partition) {
    // The loop ends on the null name, so a code without a row gives nullptr.
    for (unsigned int i = 0; mac_sys_types[i].name != nullptr; i++)
        if (mac_sys_types[i].part_type == partition->part_type_mac)
            return mac_sys_types[i].name;
    return nullptr;
}

static int is_part_known_mac(const partition_t *partition) { return partition->part_type_mac != MAC_TYPE_UNKNOWN; }

// The entries are matched to the fields of arch_fnct_t by position, so their order must follow
// that type; a null entry marks an operation this handler does not provide.
const arch_fnct_t arch_mac = {
    "Mac",
    "partition_mac",
    "                P=Primary  D=Deleted",
    read_part_mac,
    write_part_mac,
    init_part_order_mac,
    nullptr,
    check_part_mac,
    nullptr,
    set_next_status_mac,
    set_next_status_mac,
    test_structure_mac,
    get_part_type_mac,
    set_part_type_mac,
    init_structure_mac,
    nullptr,
    get_partition_typename_mac,
    is_part_known_mac,
};

// A text field of n bytes, terminated, for comparison.
static void mac_text(char *dst, const unsigned char *src, const size_t n) {
    // The field may fill all n bytes without a terminator, so dst needs n + 1 bytes. Shorter text
    // ends at its own zero byte when compared.
    memcpy(dst, src, n);
    dst[n] = '\0';
}

unsigned int mac_type_from_name(const char *type, const char *name) {
    static const struct {
        const char *text;
        unsigned int part_type;
    } names[] = {
        {"Apple_Bootstrap", 0x09},    {"Apple_Scratch", 0x82},   {"Apple_Driver", 0x0A},
        {"Apple_Driver43", 0x01},     {"Apple_Driver_ATA", 0x02}, {"Apple_Driver_IOKit", 0x03},
        {"Apple_Free", 0x04},         {"Apple_FWDriver", 0x05},  {"Apple_partition_map", 0x06},
        {"Apple_Patches", 0x07},      {"Apple_HFS", 0xAF},       {"Apple_MFS", 0x0B},
        {"Apple_PRODOS", 0x0C},       {"DOS_FAT_32", 0x0D},
    };
    // This type is handled before the table because it alone needs the entry's name to tell swap
    // (0x82) from Linux data (0x83).
    if (strcmp(type, "Apple_UNIX_SVR2") == 0)
        return strcmp(name, "Swap") == 0 || strcmp(name, "swap") == 0 ? 0x82 : 0x83;
    // Whole strings are compared, case included, so "Apple_Driver" does not catch "Apple_Driver43"
    // and the row order does not matter.
    for (const auto &n : names)
        if (strcmp(type, n.text) == 0)
            return n.part_type;
    return MAC_TYPE_UNKNOWN;
}

list_part_t *read_part_mac(disk_t *disk, const int verbose, const int saveheader) {
    screen_buffer_reset();
    unsigned char *block = fs_read_block(disk, MAC_BLOCK, 0, 0);
    if (block == nullptr)
        return nullptr;
    // A wrong signature in block 0 is only reported; the map entries are still tried, since each
    // carries its own signature.
    if (memcmp(block, "ER", 2) != 0)
        screen_buffer_add("Bad MAC partition, invalid block0 signature\n");
    list_part_t *list = nullptr;
    // One entry is assumed until the first one has been read and gives the real count.
    uint64_t entries = 1;
    for (uint64_t i = 1; i <= entries; i++) {
        // The map cannot have more entries than the disk has blocks: a short read ends it.
        if (disk->pread(disk, block, MAC_BLOCK, i * MAC_BLOCK) != MAC_BLOCK)
            break;
        if (memcmp(block, "PM", 2) != 0) {
            screen_buffer_add("read_part_mac: bad DPME signature\n");
            break;
        }
        // Only the first entry sets the loop limit; the counts in later entries are ignored. A
        // count of 5 makes the loop read blocks 1 to 5.
        if (i == 1)
            entries = fs_be32(block, 4);
        char name[33];
        char type[33];
        mac_text(name, block + 16, 32);
        mac_text(type, block + 48, 32);
        partition_t *partition = partition_new(&arch_mac);
        partition->order = static_cast<uint32_t>(i);
        partition->status = STATUS_PRIM;
        // The 32-bit block number is widened before the multiplication: block 8388608 lies at
        // exactly 4 GiB, which would wrap to 0 in 32 bits.
        partition->part_offset = static_cast<uint64_t>(fs_be32(block, 8)) * MAC_BLOCK;
        partition->part_size = static_cast<uint64_t>(fs_be32(block, 12)) * MAC_BLOCK;
        partition->part_type_mac = mac_type_from_name(type, name);
        if (partition->part_type_mac == MAC_TYPE_UNKNOWN)
            log_error("%s\n", type);
        // The result is not used, so a partition whose check fails is still shown and listed.
        partition->arch->check_part(disk, verbose, partition, saveheader);
        // The record is displayed before insertion because it may be freed right after it.
        aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
        int insert_error = 0;
        list = insert_new_partition(list, partition, 0, &insert_error);
        if (insert_error > 0)
            free(partition);
    }
    free(block);
    return list;
}

int check_part_mac(disk_t *disk, const int verbose, partition_t *partition, const int saveheader) {
    int ret = 0;
    switch (partition->part_type_mac) {
    case 0x0D:
        ret = check_FAT(disk, partition, verbose);
        break;
    case 0x83:
        ret = check_linux(disk, partition, verbose);
        if (ret != 0)
            screen_buffer_add("No ext2, JFS, Reiser, cramfs or XFS marker\n");
        break;
    case 0xAF:
        // HFS+ is tried first and plain HFS only if that fails, so ret holds a failure only when
        // neither matches.
        ret = check_HFSP(disk, partition, verbose);
        if (ret != 0)
            ret = check_HFS(disk, partition, verbose);
        break;
    // These types have no file-system check and count as good; they are listed so that they do not
    // reach the log message of the default case.
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06:
    case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C:
    case 0x82:
        break;
    default:
        if (verbose > 0)
            log_info("check_part_mac %u type %02X: no test\n", partition->order, partition->part_type_mac);
        break;
    }
    if (ret != 0) {
        log_error("check_part_mac failed for partition type %02X\n", partition->part_type_mac);
        aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
        if (saveheader > 0)
            save_header(disk, partition, verbose);
    }
    return ret;
}

// 1 when partition overlaps a partition of the list.
int partition_overlaps_list(const list_part_t *list_part, const partition_t *partition) {
    for (const list_part_t *e = list_part; e != nullptr; e = e->next) {
        const partition_t *p = e->part;
        // Both ranges are inclusive and each must start no later than the other ends, so the list
        // need not be sorted.
        if (partition->part_offset <= p->part_offset + p->part_size - 1 &&
            p->part_offset <= partition->part_offset + partition->part_size - 1)
            return 1;
    }
    return 0;
}

// Inserts a new record made by a command-line adder, or frees it.
list_part_t *insert_cli_partition(list_part_t *list_part, partition_t *partition, const int keep) {
    if (!keep) {
        free(partition);
        return list_part;
    }
    // The status is settled before insertion; once in the list, the record would be found
    // overlapping itself.
    partition->status = partition_overlaps_list(list_part, partition) ? STATUS_DELETED : STATUS_PRIM;
    int insert_error = 0;
    list_part = insert_new_partition(list_part, partition, 0, &insert_error);
    if (insert_error > 0)
        free(partition);
    return list_part;
}

int cli_item(char **current_cmd, const char letter) {
    if (current_cmd == nullptr || *current_cmd == nullptr)
        return 0;
    // Skipped commas stay consumed even when the letter does not match. With ",T,AF", a test for
    // 's' leaves "T,AF" and returns 0, and a following test for 'T' leaves ",AF" and returns 1.
    while (**current_cmd == ',')
        (*current_cmd)++;
    if ((*current_cmd)[0] != letter || (*current_cmd)[1] != ',')
        return 0;
    (*current_cmd)++;
    return 1;
}

void read_sector_range_cli(const disk_t *disk, partition_t *partition, char **current_cmd,
                           const uint64_t min_start) {
    const uint64_t sector_size = disk_sector_size(disk);
    // A disk smaller than one sector gives 0 here instead of wrapping below zero.
    const uint64_t last = disk->disk_size / sector_size > 0 ? disk->disk_size / sector_size - 1 : 0;
    uint64_t start = 1;
    uint64_t end = last;
    for (;;) {
        if (cli_item(current_cmd, 's'))
            start = ask_number_cli(current_cmd, start, min_start, last, "Enter the starting sector ");
        else if (cli_item(current_cmd, 'S'))
            end = ask_number_cli(current_cmd, end, start, last, "Enter the ending sector ");
        else if (cli_item(current_cmd, 'T'))
            change_part_type_cli(disk, partition, current_cmd);
        else
            break;
    }
    partition->part_offset = start * sector_size;
    // Both sectors are included: with 512-byte sectors, 8 to 15 gives offset 4096 and size 4096.
    partition->part_size = end >= start ? (end - start + 1) * sector_size : 0;
}

list_part_t *add_partition_mac_cli(const disk_t *disk, list_part_t *list_part, char **current_cmd) {
    partition_t *partition = partition_new(&arch_mac);
    // The first 4096 bytes are kept out of the range the user may enter: the lowest start is
    // sector 8 with 512-byte sectors and sector 1 with 4096-byte ones.
    read_sector_range_cli(disk, partition, current_cmd, 4096 / disk_sector_size(disk));
    return insert_cli_partition(list_part, partition, partition->part_size > 0 && partition->part_type_mac != 0);
}

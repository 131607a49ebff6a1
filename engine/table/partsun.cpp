// partsun.cpp - the Sun (SPARC) disk label handler.
#include "table/partsun.h"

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
#include "table/partmac.h"
#include "disk/savehdr.h"

// Decodes the eight slices of a big-endian disk label into partition records, and builds further
// records from cylinder ranges given as command text. Label positions are stored in cylinders, so
// the heads and sectors in the label are needed to turn them into byte offsets. The slice covering
// the whole disk is left out on reading and put back by init_part_order_sun, which reserves number
// 2 for it. Overlap handling and the insertion of command-line records are borrowed from the Apple
// handler.
#define SUN_TYPE_UNKNOWN 255
// A slice of this type overlaps all the others, so it is kept out of the list until the final
// numbering.
#define SUN_WHOLE_DISK 5
#define SUN_LABEL_MAGIC_BE 0xDABE

// Code 0 is a real row here, "Empty", so the end of the table can be recognised only by the null
// name.
static const struct {
    uint32_t part_type;
    const char *name;
} sun_sys_types[] = {
    {0x00, "Empty"},       {0x01, "Boot"},       {0x02, "SunOS root"},    {0x03, "SunOS swap"},
    {0x04, "SunOS usr"},   {0x05, "Whole disk"}, {0x06, "SunOS stand"},   {0x07, "SunOS var"},
    {0x08, "SunOS home"},  {0x09, "SunOS alt."}, {0x0A, "SunOS cachefs"}, {0x82, "Linux swap"},
    {0x83, "Linux native"}, {0x8E, "Linux LVM"}, {0xFD, "Linux raid autodetect"},
    {0, nullptr},
};

static int write_part_sun(disk_t *disk, const list_part_t *list_part, const int ro, const int verbose) {
    (void)disk;
    (void)list_part;
    (void)verbose;
    // A read-only call succeeds; a real write reports -1 and leaves the disk unchanged.
    return ro ? 0 : -1;
}

static list_part_t *init_part_order_sun(const disk_t *disk, list_part_t *list_part) {
    unsigned int order = 0;
    for (list_part_t *e = list_part; e != nullptr; e = e->next) {
        partition_t *p = e->part;
        if (p->status == STATUS_PRIM || p->status == STATUS_PRIM_BOOT) {
            // Number 2 is skipped because the whole-disk slice takes it below: three primary
            // partitions become 0, 1 and 3.
            if (order == 2)
                order++;
            p->order = order++;
        } else {
            // A partition that is not primary is logged and keeps its old number, without using up
            // one of the new ones.
            log_critical("init_part_order_sun: severe error\n");
        }
    }
    // The whole-disk slice is added after the loop, so that it is not numbered along with the
    // others.
    partition_t *whole = partition_new(&arch_sun);
    whole->part_offset = 0;
    whole->part_size = disk->disk_size;
    whole->part_type_sun = SUN_WHOLE_DISK;
    whole->order = 2;
    whole->status = STATUS_PRIM;
    int insert_error = 0;
    list_part = insert_new_partition(list_part, whole, 0, &insert_error);
    // A positive insert_error means the list did not take the record, so it is still owned here
    // and must be freed.
    if (insert_error > 0)
        free(whole);
    return list_part;
}

static void set_next_status_sun(const disk_t *disk, partition_t *partition) {
    (void)disk;
    // Deleted becomes primary and every other status becomes deleted.
    partition->status = partition->status == STATUS_DELETED ? STATUS_PRIM : STATUS_DELETED;
}

static int test_structure_sun(const list_part_t *list_part) {
    // Sorting happens in a list of its own, so the caller's order survives the test.
    list_part_t *sorted = gen_sorted_partition_list(list_part);
    const int res = is_part_overlapping(sorted);
    part_free_list_only(sorted);
    return res;
}

static unsigned int get_part_type_sun(const partition_t *partition) { return partition->part_type_sun; }

static int set_part_type_sun(partition_t *partition, unsigned int part_type) {
    // Type 0 is refused although the table names it "Empty": read_part_sun and the adder both
    // discard slices of that type.
    if (part_type > 0 && part_type <= 255) {
        partition->part_type_sun = part_type;
        return 0;
    }
    return 1;
}

static const char *get_partition_typename_sun(const partition_t *partition) {
    for (unsigned int i = 0; sun_sys_types[i].name != nullptr; i++)
        if (sun_sys_types[i].part_type == partition->part_type_sun)
            return sun_sys_types[i].name;
    return nullptr;
}

static int is_part_known_sun(const partition_t *partition) { return partition->part_type_sun != SUN_TYPE_UNKNOWN; }

void init_structure_sun(const disk_t *disk, list_part_t *list_part, const int verbose) {
    // The Sun rules come in through disk->arch, whose structure test the shared routine calls.
    init_structure_table(disk, list_part, verbose);
}

// Entries match the fields of arch_fnct_t by position; the same status function fills both
// directions.
const arch_fnct_t arch_sun = {
    "Sun",
    "partition_sun",
    "                P=Primary  D=Deleted",
    read_part_sun,
    write_part_sun,
    init_part_order_sun,
    get_geometry_from_sunmbr,
    check_part_sun,
    nullptr,
    set_next_status_sun,
    set_next_status_sun,
    test_structure_sun,
    get_part_type_sun,
    set_part_type_sun,
    init_structure_sun,
    nullptr,
    get_partition_typename_sun,
    is_part_known_sun,
};

int get_geometry_from_sunmbr(const unsigned char *buffer, const int verbose, CHSgeometry_t *geometry) {
    if (verbose > 1)
        log_trace("get_geometry_from_sunmbr\n");
    // Only heads and sectors are taken from the label, and the cylinder count is cleared. The
    // values are stored without looking at the label's magic, and the buffer must reach at least
    // byte 439.
    geometry->cylinders = 0;
    geometry->heads_per_cylinder = fs_be16(buffer, 436);
    geometry->sectors_per_head = fs_be16(buffer, 438);
    if (geometry->sectors_per_head != 0)
        log_info("Geometry from SUN MBR: head=%u sector=%u\n", geometry->heads_per_cylinder,
                 geometry->sectors_per_head);
    return 0;
}

list_part_t *read_part_sun(disk_t *disk, const int verbose, const int saveheader) {
    // The label takes 512 bytes, so a disk with smaller sectors is refused before anything is
    // read.
    if (disk->sector_size < 512)
        return nullptr;
    screen_buffer_reset();
    unsigned char *label = fs_read_block(disk, 512, 0, 0);
    if (label == nullptr) {
        screen_buffer_add("\nPartition: Read error\n");
        return nullptr;
    }
    // The magic is the test for a Sun label; without it the function gives nullptr, not an empty
    // list.
    if (fs_be16(label, 508) != SUN_LABEL_MAGIC_BE) {
        screen_buffer_add("Bad SUN partition\n");
        free(label);
        return nullptr;
    }
    // Both factors are held in 64 bits so that the offset product below is computed in 64 bits as
    // well.
    const uint64_t ntrks = fs_be16(label, 436);
    const uint64_t nsect = fs_be16(label, 438);
    list_part_t *list = nullptr;
    for (unsigned int i = 0; i < 8; i++) {
        // Each slice has 8 bytes from 444 on, the starting cylinder and then the sector count,
        // while its type byte sits in a separate table. Slice 2 uses bytes 460, 464 and 151. With
        // 16 heads and 63 sectors, cylinder 100 is sector 100800, or byte 51609600 at 512 bytes
        // per sector.
        const uint32_t start_cylinder = fs_be32(label, 444 + 8 * i);
        const uint32_t sectors = fs_be32(label, 444 + 8 * i + 4);
        const uint8_t id = fs_u8(label, 142 + 4 * i + 1);
        // Empty, untyped and whole-disk slices are skipped, so the list may well hold fewer than
        // eight records.
        if (sectors == 0 || id == 0 || id == SUN_WHOLE_DISK)
            continue;
        partition_t *partition = partition_new(&arch_sun);
        // The slot number is kept, so skipped slices leave gaps in the numbering.
        partition->order = i;
        partition->part_type_sun = id;
        partition->status = STATUS_PRIM;
        // 64-bit: a slice beyond 4 GiB keeps its true position.
        partition->part_offset = start_cylinder * ntrks * nsect * disk->sector_size;
        // The size is stored in sectors, not cylinders, so the geometry plays no part in it.
        partition->part_size = static_cast<uint64_t>(sectors) * disk->sector_size;
        if (disk->arch != nullptr && disk->arch->check_part != nullptr)
            disk->arch->check_part(disk, verbose, partition, saveheader);
        aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
        int insert_error = 0;
        list = insert_new_partition(list, partition, 0, &insert_error);
        if (insert_error > 0)
            free(partition);
    }
    free(label);
    return list;
}

int check_part_sun(disk_t *disk, const int verbose, partition_t *partition, const int saveheader) {
    int ret = 0;
    switch (partition->part_type_sun) {
    // The SunOS types listed here are checked as UFS; swap (0x03) and cachefs (0x0A) are not among
    // them and reach the default case, which passes them.
    case 0x01: case 0x02: case 0x04: case 0x06: case 0x07: case 0x08: case 0x09:
        ret = check_ufs(disk, partition, verbose);
        break;
    case 0x82:
        ret = check_Linux_SWAP(disk, partition);
        break;
    case 0x83:
        ret = check_linux(disk, partition, verbose);
        if (ret != 0)
            screen_buffer_add("No EXT2, JFS, Reiser, cramfs or XFS marker\n");
        break;
    case 0x8E:
        ret = check_LVM(disk, partition, verbose);
        // The second LVM format is tried only when the first fails, and its result then decides.
        if (ret != 0)
            ret = check_LVM2(disk, partition, verbose);
        break;
    case 0xFD:
        ret = check_MD(disk, partition, verbose);
        break;
    default:
        if (verbose > 0)
            log_info("check_part_sun %u type %02X: no test\n", partition->order, partition->part_type_sun);
        break;
    }
    // A failure is logged and shown, and the header is saved on request; the record itself is not
    // changed, so the caller decides what to do with it.
    if (ret != 0) {
        log_error("check_part_sun failed for partition type %02X\n", partition->part_type_sun);
        aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
        if (saveheader > 0)
            save_header(disk, partition, verbose);
    }
    return ret;
}

list_part_t *add_partition_sun_cli(const disk_t *disk, list_part_t *list_part, char **current_cmd) {
    const uint64_t sector_size = disk_sector_size(disk);
    // A missing geometry value counts as 1, so a cylinder never has a size of zero bytes.
    const uint64_t heads = disk->geom.heads_per_cylinder > 0 ? disk->geom.heads_per_cylinder : 1;
    const uint64_t sectors = disk->geom.sectors_per_head > 0 ? disk->geom.sectors_per_head : 1;
    const uint64_t last_cylinder = disk->geom.cylinders > 0 ? disk->geom.cylinders - 1 : 0;
    partition_t *partition = partition_new(&arch_sun);
    uint64_t start = 0;
    uint64_t end = last_cylinder;
    for (;;) {
        if (cli_item(current_cmd, 'c')) {
            start = ask_number_cli(current_cmd, start, 0, last_cylinder, "Enter the starting cylinder ");
            // An end given earlier may now lie before the start; it falls back to the last
            // cylinder. After "C,10", the item "c,20" makes the range run from 20 to the end of
            // the disk.
            if (end < start)
                end = last_cylinder;
        } else if (cli_item(current_cmd, 'C')) {
            end = ask_number_cli(current_cmd, end, start, last_cylinder, "Enter the ending cylinder ");
        } else if (cli_item(current_cmd, 'T')) {
            change_part_type_cli(disk, partition, current_cmd);
        } else {
            break;
        }
    }
    // A slice runs from the first sector of its starting cylinder to the last head and
    // sector of its ending cylinder.
    const uint64_t cylinder_bytes = heads * sectors * sector_size;
    partition->part_offset = start * cylinder_bytes;
    // The end is the last byte of the ending cylinder. With 16 heads, 63 sectors and 512 bytes, a
    // cylinder has 516096 bytes; cylinders 2 to 3 give offset 1032192, end 2064383 and size
    // 1032192.
    const uint64_t end_offset = (end + 1) * cylinder_bytes - 1;
    partition->part_size = end_offset >= partition->part_offset ? end_offset - partition->part_offset + 1 : 0;
    // The record is handed over here and must not be used afterwards: an empty range or type 0
    // gets it freed, and a merge may do so too.
    return insert_cli_partition(list_part, partition,
                                end_offset > partition->part_offset && partition->part_type_sun != 0);
}

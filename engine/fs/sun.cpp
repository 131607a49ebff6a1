// sun.cpp - Solaris x86 disk label recogniser.
#include "fs/sun.h"

#include <cstdlib>

#include "disk/fnctdsk.h"
#include "fs/fs_bytes.h"
#include "core/log.h"
#include "disk/log_part.h"
#include "table/partsun.h"

// Recognises a Solaris x86 label in the second sector of a partition and lists the slices it
// describes. check_sun_i386 reads that sector itself, while recover_sun_i386 takes a label already
// in memory and also sets the size and table types. Both rely on test_sun_i386, where 0 means a
// match, and change the partition only after it succeeds.
#define SUN_I386_SLICES 16

static unsigned int sun_slice(const unsigned int i) { return 72 + 12 * i; }

int test_sun_i386(disk_t *disk, const struct sun_partition_i386 *sunlabel, const partition_t *partition,
                  const int verbose) {
    if (fs_le16(sunlabel, 508) != SUN_LABEL_MAGIC || fs_le32(sunlabel, 12) != SUN_I386_MAGIC_START)
        return 1;
    if (verbose > 0 && disk != nullptr && partition != nullptr)
        log_info("\nSUN Marker at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
    // Without a disk or a partition the label is still validated; only the slice listing, which
    // needs both, is left out.
    if (disk == nullptr || partition == nullptr)
        return 0;
    partition_t *slice = partition_new(&arch_sun);
    const uint64_t sector_size = fs_le16(sunlabel, 28);
    for (unsigned int i = 0; i < SUN_I386_SLICES; i++) {
        const unsigned int s = sun_slice(i);
        const uint16_t id = fs_le16(sunlabel, s);
        const uint32_t sectors = fs_le32(sunlabel, s + 8);
        if (sectors == 0 || id == 0)
            continue;
        partition_reset(slice, &arch_sun);
        slice->order = i;
        slice->part_type_sun = id;
        // Slice starts are counted in label sectors from the start of the partition, so its offset
        // is added to get a position on the disk.
        slice->part_offset = partition->part_offset + sector_size * fs_le32(sunlabel, s + 4);
        slice->part_size = sector_size * sectors;
        slice->status = STATUS_PRIM;
        log_partition(disk, slice);
    }
    free(slice);
    return 0;
}

int check_sun_i386(disk_t *disk, partition_t *partition, const int verbose) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset + 512, 0);
    if (buffer == nullptr)
        return 1;
    const int res = test_sun_i386(disk, reinterpret_cast<const struct sun_partition_i386 *>(buffer), partition, verbose);
    free(buffer);
    if (res != 0)
        return 1;
    partition->upart_type = UP_SUN;
    partition->info[0] = '\0';
    partition->fsname[0] = '\0';
    return 0;
}

int recover_sun_i386(disk_t *disk, const struct sun_partition_i386 *sunlabel, partition_t *partition,
                     const int verbose, const int dump_ind) {
    if (test_sun_i386(disk, sunlabel, partition, verbose) != 0)
        return 1;
    if (verbose > 0 || dump_ind != 0) {
        log_info("\nrecover_sun\n");
        if (dump_ind != 0)
            dump_log(sunlabel, 512);
    }
    if (partition == nullptr)
        return 0;
    partition->info[0] = '\0';
    partition->fsname[0] = '\0';
    partition->upart_type = UP_SUN;
    // Slice 2 conventionally spans the whole Solaris area, so its sector count, at 72 + 12 * 2 + 8
    // = 104, gives the size. The cast keeps the product in 64 bits: 8388608 sectors of 512 bytes
    // are 4 GiB, just past what 32 bits can hold.
    partition->part_size = static_cast<uint64_t>(fs_le16(sunlabel, 28)) * fs_le32(sunlabel, sun_slice(2) + 8);
    partition->part_type_i386 = 0xBF;
    partition->part_type_gpt = FS_GPT_SOLARIS_ROOT;
    return 0;
}

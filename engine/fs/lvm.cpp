// lvm.cpp - LVM physical volume recognisers.
#include "fs/lvm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"
#include "core/log.h"

// Recognises LVM physical volumes in two formats: the format 1 header at the volume's start and
// the format 2 label in its second sector. For each, a check function reads the sector from disk
// and a recover function works on a buffer from the caller, adding type codes and size. test_LVM
// and test_LVM2 examine fields but not the magic, so their callers here compare it first. The
// partition is changed only after these tests pass.
int test_LVM(disk_t *disk, const pv_disk_v2_t *pv, const partition_t *partition, const int verbose,
             const int dump_ind) {
    // The position is logged before the fields are judged, so a header rejected below can still
    // appear in the log.
    if (verbose > 0 || dump_ind != 0) {
        if (disk != nullptr && partition != nullptr)
            log_info("\nLVM magic value at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
        if (dump_ind != 0)
            dump_log(pv, 512);
    }
    const uint32_t pe_size = fs_le32(pv, 452);
    const uint32_t pe_total = fs_le32(pv, 456);
    // These limits weed out a chance "HM". The extent size must be a multiple of 16 from 16 to
    // 0x2000000. The extent total must fit the on-disk table at 4 bytes an entry, so a table of
    // 4096 bytes allows 1024 extents, and no more may be allocated than exist. strnlen stops at
    // 128, so an unterminated group name is not read past its field.
    if (fs_le32(pv, 444) > 0x80000000u || fs_le32(pv, 436) > 1 || (fs_le32(pv, 440) & ~0x02u) != 0 ||
        fs_le32(pv, 448) > 256 || strnlen(fs_str(pv, 172), 128) > 64 || pe_size % 16 != 0 || pe_size < 16 ||
        pe_size > 0x2000000 || pe_total > fs_le32(pv, 40) / 4 || fs_le32(pv, 460) > pe_total)
        return 1;
    return 0;
}

static int lvm1_header_ok(disk_t *disk, const pv_disk_v2_t *pv, const partition_t *partition, const int verbose,
                          const int dump_ind) {
    const uint16_t version = fs_le16(pv, 2);
    // The && order matters: test_LVM, which may log or dump, runs only once the magic and version
    // fit.
    return memcmp(fs_str(pv, 0), "HM", 2) == 0 && (version == 1 || version == 2) &&
           test_LVM(disk, pv, partition, verbose, dump_ind) == 0;
}

static void set_LVM_info(partition_t *partition) {
    partition->upart_type = UP_LVM;
    partition->fsname[0] = '\0';
    snprintf(partition->info, sizeof(partition->info), "LVM");
}

int check_LVM(disk_t *disk, partition_t *partition, const int verbose) {
    unsigned char *buffer = fs_read_block(disk, 1024, partition->part_offset, 0);
    if (buffer == nullptr)
        return 1;
    const pv_disk_v2_t *pv = reinterpret_cast<const pv_disk_v2_t *>(buffer);
    const int ok = lvm1_header_ok(disk, pv, partition, verbose, 0);
    free(buffer);
    if (!ok)
        return 1;
    set_LVM_info(partition);
    return 0;
}

int recover_LVM(disk_t *disk, const pv_disk_v2_t *pv, partition_t *partition, const int verbose,
                const int dump_ind) {
    if (!lvm1_header_ok(disk, pv, partition, verbose, dump_ind))
        return 1;
    if (partition == nullptr)
        return 0;
    set_LVM_info(partition);
    partition->part_type_i386 = 0x8E;
    partition->part_type_sun = 0x8E;
    partition->part_type_gpt = FS_GPT_LINUX_LVM;
    // The size field counts sectors: 2097152 of 512 bytes are 1 GiB. test_LVM capped it at
    // 0x80000000, so the 64-bit product cannot overflow.
    partition->part_size = static_cast<uint64_t>(fs_le32(pv, 444)) * fs_sector_size(disk);
    fs_copy_uuid(&partition->part_uuid, pv, 44);
    if (verbose > 0)
        log_info("part_size %lu\n", static_cast<unsigned long>(partition->part_size / fs_sector_size(disk)));
    return 0;
}

int test_LVM2(disk_t *disk, const struct lvm2_label_header *lh, const partition_t *partition,
              const int verbose, const int dump_ind) {
    if ((verbose > 0 || dump_ind != 0) && disk != nullptr && partition != nullptr)
        log_info("\nLVM2 magic value at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
    // This bound protects the size read in recover_LVM2: at the limit, 400 + 32 is offset 432, and
    // its 8 bytes end at 440, inside the 512-byte sector.
    if (fs_le32(lh, 20) > 400)
        return 1;
    if (dump_ind != 0)
        dump_log(lh, 512);
    return 0;
}

static void set_LVM2_info(partition_t *partition) {
    partition->upart_type = UP_LVM2;
    partition->fsname[0] = '\0';
    snprintf(partition->info, sizeof(partition->info), "LVM2");
}

int check_LVM2(disk_t *disk, partition_t *partition, const int verbose) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset + 512, 0);
    if (buffer == nullptr)
        return 1;
    const struct lvm2_label_header *lh = reinterpret_cast<const struct lvm2_label_header *>(buffer);
    // The verdict is kept in ok so that the buffer can be freed before either return.
    const int ok = memcmp(fs_str(lh, 24), "LVM2 001", 8) == 0 && test_LVM2(disk, lh, partition, verbose, 0) == 0;
    free(buffer);
    if (!ok)
        return 1;
    set_LVM2_info(partition);
    return 0;
}

int recover_LVM2(disk_t *disk, const unsigned char *buf, partition_t *partition, const int verbose,
                 const int dump_ind) {
    const struct lvm2_label_header *lh = reinterpret_cast<const struct lvm2_label_header *>(buf);
    // The magic comes first, which keeps test_LVM2 from logging a sector that is no label. A pass
    // also guarantees that offset_xl is in range for the read below.
    if (memcmp(fs_str(lh, 24), "LVM2 001", 8) != 0 || test_LVM2(disk, lh, partition, verbose, dump_ind) != 0)
        return 1;
    if (partition == nullptr)
        return 0;
    set_LVM2_info(partition);
    partition->part_type_i386 = 0x8E;
    partition->part_type_sun = 0x8E;
    partition->part_type_gpt = FS_GPT_LINUX_LVM;
    // The physical volume header at offset_xl (at most 400): a 32-byte id, then the size.
    partition->part_size = fs_le64(buf, fs_le32(buf, 20) + 32);
    if (verbose > 0)
        log_info("part_size %lu\n", static_cast<unsigned long>(partition->part_size / fs_sector_size(disk)));
    return 0;
}

// bfs.cpp - BeFS recogniser.
#include "fs/bfs.h"

#include <cstdio>
#include <cstdlib>

#include "fs/fs_bytes.h"
#include "core/log.h"

// BeFS blocks are 1 KiB to 64 KiB; the block shift is checked before any shift by it.
#define BEFS_MIN_BLOCK_SHIFT 9
#define BEFS_MAX_BLOCK_SHIFT 16

// Returns 0 for a usable superblock. One matching magic out of the three is enough, but the block
// shift must also lie in range, because the functions below shift by it without looking again.
static int test_BeFS(const struct disk_super_block *b) {
    if (fs_le32(b, 32) != BEFS_MAGIC1 && fs_le32(b, 68) != BEFS_MAGIC2 && fs_le32(b, 112) != BEFS_MAGIC3)
        return 1;
    const uint32_t shift = fs_le32(b, 44);
    if (shift < BEFS_MIN_BLOCK_SHIFT || shift > BEFS_MAX_BLOCK_SHIFT)
        return 1;
    return 0;
}

void set_BeFS_info(const struct disk_super_block *beos_block, partition_t *partition) {
    partition->upart_type = UP_BEOS;
    // Needs a shift that test_BeFS has passed: 11 gives 2048 bytes, while 32 or more would be
    // undefined for this 32-bit value.
    partition->blocksize = UINT32_C(1) << fs_le32(beos_block, 44);
    snprintf(partition->info, sizeof(partition->info), "BeFS blocksize=%u", partition->blocksize);
    set_part_name(partition, fs_str(beos_block, 0), 32);
}

int check_BeFS(disk_t *disk, partition_t *partition) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset + 512, 0);
    if (buffer == nullptr)
        return 1;
    const struct disk_super_block *b = reinterpret_cast<const struct disk_super_block *>(buffer);
    const int res = test_BeFS(b);
    if (res == 0)
        set_BeFS_info(b, partition);
    // The superblock pointer is a view into this buffer, so the name and block size are taken
    // before it is released.
    free(buffer);
    return res;
}

int recover_BeFS(disk_t *disk, const struct disk_super_block *beos_block, partition_t *partition, const int dump_ind) {
    if (test_BeFS(beos_block) != 0)
        return 1;
    // Without a partition to fill in, the call is a pure recognition test and the answer is
    // already known.
    if (partition == nullptr)
        return 0;
    if (dump_ind != 0) {
        if (disk != nullptr)
            log_info("\nBeFS magic value at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
        dump_log(beos_block, 512);
    }
    set_BeFS_info(beos_block, partition);
    partition->part_type_i386 = 0xEB;
    // The block count becomes bytes through the block shift: 1000 blocks with shift 10 give
    // 1,024,000.
    partition->part_size = fs_le64(beos_block, 48) << fs_le32(beos_block, 44);
    return 0;
}

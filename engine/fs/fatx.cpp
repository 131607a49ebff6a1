// fatx.cpp - FATX recogniser.
#include "fs/fatx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"

// Recognises FATX by its four-byte signature and fills in the partition record. check_FATX reads
// the block from disk, while recover_FATX takes one already in memory and also sets the Xbox type
// and the size. Both return 1 and leave the partition unchanged when the signature differs.
static int fatx_magic(const struct disk_fatx *b) { return memcmp(b, "FATX", 4) == 0; }

static void set_FATX_info(partition_t *partition) {
    partition->upart_type = UP_FATX;
    partition->fsname[0] = '\0';
    snprintf(partition->info, sizeof(partition->info), "FATX");
}

int check_FATX(disk_t *disk, partition_t *partition) {
    // With alloc_size 0 the buffer is exactly 4096 bytes; a short read counts as no match.
    unsigned char *buffer = fs_read_block(disk, 4096, partition->part_offset, 0);
    if (buffer == nullptr)
        return 1;
    const int ok = fatx_magic(reinterpret_cast<const struct disk_fatx *>(buffer));
    free(buffer);
    if (!ok)
        return 1;
    set_FATX_info(partition);
    return 0;
}

int recover_FATX(const struct disk_fatx *fatx_block, partition_t *partition) {
    if (!fatx_magic(fatx_block))
        return 1;
    set_FATX_info(partition);
    partition->part_type_xbox = 1;
    partition->part_size = static_cast<uint64_t>(fs_le32(fatx_block, 8)) * 512;
    return 0;
}

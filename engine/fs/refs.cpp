// refs.cpp - ReFS recogniser.
#include "fs/refs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"

// Recognises a ReFS boot sector by two four-byte signatures, at 3 and at 16. Checking reads the
// sector itself and refreshes the description; recovering takes a sector already read and also
// sets types and size. Both change the partition only after the signatures match.
static int refs_magic(const struct ReFS_boot_sector *b) {
    return memcmp(fs_str(b, 3), "ReFS", 4) == 0 && memcmp(fs_str(b, 16), "FSRS", 4) == 0;
}

static void set_ReFS_info(partition_t *partition) {
    partition->upart_type = UP_ReFS;
    partition->fsname[0] = '\0';
    snprintf(partition->info, sizeof(partition->info), "ReFS");
}

int check_ReFS(disk_t *disk, partition_t *partition) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset, 0);
    if (buffer == nullptr)
        return 1;
    const int ok = refs_magic(reinterpret_cast<const struct ReFS_boot_sector *>(buffer));
    free(buffer);
    if (!ok)
        return 1;
    set_ReFS_info(partition);
    return 0;
}

int recover_ReFS(disk_t *disk, const struct ReFS_boot_sector *refs_header, partition_t *partition) {
    if (!refs_magic(refs_header))
        return 1;
    set_ReFS_info(partition);
    partition->sborg_offset = 0;
    partition->sb_size = 512;
    // No volume length is taken from the header, so the size is set to a single sector.
    partition->part_size = fs_sector_size(disk);
    // NTFS uses this MBR type too, so upart_type is what tells them apart.
    partition->part_type_i386 = 0x07;
    partition->part_type_gpt = FS_GPT_BASIC_DATA;
    return 0;
}

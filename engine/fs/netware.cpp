// netware.cpp - NetWare partition recogniser.
#include "fs/netware.h"

#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"

// Recognises a NetWare partition by a 12-byte signature that starts one byte into its first
// sector. One entry point reads that sector itself and marks only the kind; the other takes a
// sector the caller already holds and also fills in type, size and empty texts.
static int netware_magic(const struct disk_netware *b) { return memcmp(fs_str(b, 1), "Nw_PaRtItIoN", 12) == 0; }

int check_netware(disk_t *disk, partition_t *partition) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset, 0);
    if (buffer == nullptr)
        return 1;
    const int ok = netware_magic(reinterpret_cast<const struct disk_netware *>(buffer));
    free(buffer);
    if (!ok)
        return 1;
    partition->upart_type = UP_NETWARE;
    return 0;
}

int recover_netware(disk_t *disk, const struct disk_netware *netware_block, partition_t *partition) {
    if (!netware_magic(netware_block))
        return 1;
    partition->upart_type = UP_NETWARE;
    partition->part_type_i386 = 0x65;
    partition->fsname[0] = '\0';
    partition->info[0] = '\0';
    // Read as signed: zero, or a count with the top bit set, gives size 0 rather than a huge
    // partition.
    const int32_t sectors = static_cast<int32_t>(fs_le32(netware_block, 20));
    partition->part_size = sectors > 0 ? static_cast<uint64_t>(sectors) * fs_sector_size(disk) : 0;
    return 0;
}

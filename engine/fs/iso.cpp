// iso.cpp - ISO 9660 recogniser.
#include "fs/iso.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"

// Recognises an ISO 9660 volume by its primary volume descriptor, taking the type byte and "CD001"
// as proof. The sizes are trusted less: they count only when their little-endian and big-endian
// copies agree, and a disagreement does not reject the volume. check_ISO reads the descriptor from
// disk, recover_ISO gets it in memory and also derives part_size.
static int iso_pvd_ok(const struct iso_primary_descriptor *iso) {
    return fs_u8(iso, 0) == 1 && memcmp(fs_str(iso, 1), "CD001", 5) == 0;
}

// 1 when both byte-order copies of the volume size and of the block size agree.
static int iso_sizes_agree(const struct iso_primary_descriptor *iso) {
    return fs_le32(iso, 80) == fs_be32(iso, 84) && fs_le16(iso, 128) == fs_be16(iso, 130);
}

void set_ISO_info(const struct iso_primary_descriptor *iso, partition_t *partition) {
    partition->upart_type = UP_ISO;
    set_part_name_chomp(partition, fs_str(iso, 40), 32);
    if (iso_sizes_agree(iso)) {
        partition->blocksize = fs_le16(iso, 128);
        snprintf(partition->info, sizeof(partition->info), "ISO9660 blocksize=%u", partition->blocksize);
    } else {
        // With conflicting copies blocksize is left untouched and the text gives no number.
        snprintf(partition->info, sizeof(partition->info), "ISO");
    }
}

int check_ISO(disk_t *disk, partition_t *partition) {
    unsigned char *buffer = fs_read_block(disk, 2048, partition->part_offset + ISO_PVD_OFFSET, 0);
    if (buffer == nullptr)
        return 1;
    const struct iso_primary_descriptor *iso = reinterpret_cast<const struct iso_primary_descriptor *>(buffer);
    const int res = iso_pvd_ok(iso) ? 0 : 1;
    if (res == 0)
        set_ISO_info(iso, partition);
    free(buffer);
    return res;
}

int recover_ISO(const struct iso_primary_descriptor *iso, partition_t *partition) {
    if (!iso_pvd_ok(iso))
        return 1;
    if (partition == nullptr)
        return 0;
    set_ISO_info(iso, partition);
    // When the copies differ, part_size keeps the caller's value though the result is still 0.
    // Agreeing copies of 332800 blocks of 2048 bytes give 681574400.
    if (iso_sizes_agree(iso))
        partition->part_size = static_cast<uint64_t>(fs_le32(iso, 80)) * fs_le16(iso, 128);
    return 0;
}

// luks.cpp - LUKS encrypted volume recogniser.
#include "fs/luks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"
#include "core/log.h"

// Recognises a LUKS encrypted volume by the six magic bytes at its start. check_LUKS reads the
// first 512 bytes and sets the type and info text; recover_LUKS works on a header in memory and
// also fills in type codes, UUID and a size. The version is shown but not used to accept or
// reject.
static const unsigned char luks_magic[6] = {'L', 'U', 'K', 'S', 0xBA, 0xBE};

static int luks_magic_ok(const struct luks_phdr *sb) { return memcmp(sb, luks_magic, sizeof(luks_magic)) == 0; }

void set_LUKS_info(const struct luks_phdr *sb, partition_t *partition) {
    partition->upart_type = UP_LUKS;
    // This looks at the part_size the partition had on entry. recover_LUKS calls it before storing
    // its own value, so moving that call later would change which text appears.
    if (partition->part_size != 0)
        snprintf(partition->info, sizeof(partition->info), "LUKS %u", fs_be16(sb, 6));
    else
        snprintf(partition->info, sizeof(partition->info), "LUKS %u (Data size unknown)", fs_be16(sb, 6));
}

int check_LUKS(disk_t *disk, partition_t *partition) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset, 0);
    if (buffer == nullptr)
        return 1;
    const struct luks_phdr *sb = reinterpret_cast<const struct luks_phdr *>(buffer);
    const int ok = luks_magic_ok(sb);
    if (ok)
        set_LUKS_info(sb, partition);
    free(buffer);
    return ok ? 0 : 1;
}

int recover_LUKS(disk_t *disk, const struct luks_phdr *sb, partition_t *partition, const int verbose,
                 const int dump_ind) {
    if (!luks_magic_ok(sb))
        return 1;
    if (dump_ind != 0) {
        if (disk != nullptr && partition != nullptr)
            log_info("\nLUKS magic value at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
        dump_log(sb, 512);
    }
    if (partition == nullptr)
        return 0;
    set_LUKS_info(sb, partition);
    partition->part_type_i386 = 0x83;
    partition->part_type_sun = 0x83;
    partition->part_type_mac = 0x83;
    partition->part_type_gpt = FS_GPT_BASIC_DATA;
    partition->blocksize = 0;
    partition->sborg_offset = 0;
    partition->sb_offset = 0;
    // payloadOffset is where the encrypted data begins, so this size covers the area before the
    // data. An offset of 4096 with 512-byte sectors gives 2097152 bytes.
    partition->part_size = static_cast<uint64_t>(fs_be32(sb, 104)) * fs_sector_size(disk);
    fs_copy_uuid(&partition->part_uuid, sb, 168);
    if (verbose > 0)
        log_info("\n");
    return 0;
}

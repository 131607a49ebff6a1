// md.cpp - Linux software RAID (md) member recogniser.
#include "fs/md.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"
#include "core/log.h"

// Field readers in the superblock's byte order.
static uint32_t md32(const void *sb, const unsigned int off, const int be) {
    // be is nonzero for a big-endian superblock. The callers settle it once from the magic and
    // pass it along, so fields of one superblock are not read in mixed orders.
    return be ? fs_be32(sb, off) : fs_le32(sb, off);
}
static uint64_t md64(const void *sb, const unsigned int off, const int be) {
    return be ? fs_be64(sb, off) : fs_le64(sb, off);
}
static uint16_t md16(const void *sb, const unsigned int off, const int be) {
    return be ? fs_be16(sb, off) : fs_le16(sb, off);
}

// Shared part of both tests. It does not look at the magic, so the caller must have matched it in
// the order given by be. It logs before judging, so a rejected superblock leaves lines too.
static int test_MD_aux(disk_t *disk, const struct mdp_superblock_s *sb, const partition_t *partition,
                       const int dump_ind, const int be) {
    if (disk != nullptr && partition != nullptr)
        log_info("\nRaid magic value at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
    log_info("Raid apparent size: %llu sectors\n",
             static_cast<unsigned long long>(fs_le32(sb, 32)) * 2);
    const uint32_t major = md32(sb, 4, be);
    if (major == 0)
        log_info("Raid chunk size: %llu bytes\n", static_cast<unsigned long long>(md32(sb, 260, be)));
    // Major versions 0 and 1 are the layouts that set_MD_info_aux can describe.
    if (major > 1)
        return 1;
    if (dump_ind != 0)
        dump_log(sb, 512);
    return 0;
}

// Unlike test_MD_be, this does not compare the magic; check_MD_at and recover_MD do so before
// calling it.
int test_MD(disk_t *disk, const struct mdp_superblock_s *sb, const partition_t *partition, const int dump_ind) {
    return test_MD_aux(disk, sb, partition, dump_ind, 0);
}

// Checks the magic itself, which lets recover_MD call it directly as the fallback order.
int test_MD_be(disk_t *disk, const struct mdp_superblock_s *sb, const partition_t *partition, const int dump_ind) {
    if (fs_be32(sb, 0) != MD_SB_MAGIC)
        return 1;
    return test_MD_aux(disk, sb, partition, dump_ind, 1);
}

// Writes type, name and info text for a superblock that has passed a test. Major 0 lists member
// devices by number; major 1 lists the role of each slot.
static void set_MD_info_aux(const struct mdp_superblock_s *sb, partition_t *partition, const int verbose,
                            const int be) {
    const char *order = be ? "B.Endian" : "L.Endian";
    const uint32_t major = md32(sb, 4, be);
    char *info = partition->info;
    const size_t size = sizeof(partition->info);
    if (major == 0) {
        partition->upart_type = UP_MD;
        snprintf(partition->fsname, sizeof(partition->fsname), "md%u", md32(sb, 44, be));
        snprintf(info, size, "md %u.%u.%u %s Raid %u: devices", major, md32(sb, 8, be), md32(sb, 12, be),
                 order, md32(sb, 28, be));
        // The descriptor at 3968 describes this member itself. It lies right behind the table of
        // 27 descriptors of 128 bytes that starts at 512, as 512 + 27 * 128 = 3968.
        const uint32_t this_major = md32(sb, 3968 + 4, be);
        const uint32_t this_minor = md32(sb, 3968 + 8, be);
        // Besides the 27 entries, the loop ends once the text is longer than 101 characters, so a
        // long list is cut between entries.
        for (unsigned int i = 0; i < 27 && strlen(info) <= 101; i++) {
            const unsigned int d = 512 + 128 * i;
            const uint32_t dmajor = md32(sb, d + 4, be);
            const uint32_t dminor = md32(sb, d + 8, be);
            // An entry with a zero major or minor number is left out of the list.
            if (dmajor == 0 || dminor == 0)
                continue;
            // Each piece is appended within the field: a long list is cut, never overrun.
            fs_append(info, size, " %u(%u,%u)", md32(sb, d, be), dmajor, dminor);
            // The star marks the entry whose device numbers equal this member's own.
            if (dmajor == this_major && dminor == this_minor)
                fs_append(info, size, "*");
        }
    } else {
        partition->upart_type = UP_MD1;
        set_part_name(partition, fs_str(sb, 32), 32);
        snprintf(info, size, "md %u.x %s Raid %u - Array Slot : %lu", major, order, md32(sb, 72, be),
                 static_cast<unsigned long>(md32(sb, 160, be)));
        const uint32_t max_dev = md32(sb, 220, be);
        if (max_dev <= 384) {
            // The role table holds max_dev entries from 256: at most 1024 bytes of the 4096.
            unsigned int kept = 0;
            // Finds the end of the last slot in use, so trailing empty slots are not printed.
            // Roles 0, 1, 0xFFFF, 2, 0xFFFF give kept = 4 and the text " (0, 1, empty, 2)".
            for (unsigned int i = 0; i < max_dev; i++)
                if (md16(sb, 256 + 2 * i, be) != 0xFFFF)
                    kept = i + 1;
            fs_append(info, size, " (");
            // Stops adding roles once the text exceeds 118 characters; the closing bracket is
            // still appended after the loop.
            for (unsigned int i = 0; i < kept && strlen(info) <= 118; i++) {
                const uint16_t role = md16(sb, 256 + 2 * i, be);
                if (i > 0)
                    fs_append(info, size, ", ");
                if (role == 0xFFFF)
                    fs_append(info, size, "empty");
                else if (role == 0xFFFE)
                    fs_append(info, size, "failed");
                else
                    fs_append(info, size, "%d", role);
            }
            fs_append(info, size, ")");
        }
    }
    if (verbose > 0)
        log_info("%s %s\n", partition->fsname, partition->info);
}

void set_MD_info(const struct mdp_superblock_s *sb, partition_t *partition, const int verbose) {
    set_MD_info_aux(sb, partition, verbose, 0);
}

void set_MD_info_be(const struct mdp_superblock_s *sb, partition_t *partition, const int verbose) {
    set_MD_info_aux(sb, partition, verbose, 1);
}

// One place of check_MD: 0 found, 1 rejected (ends the check), 2 nothing here.
static int check_MD_at(disk_t *disk, partition_t *partition, const int verbose, const uint64_t offset,
                       const uint32_t want_major, const int check_offset, const uint64_t want_offset,
                       const char *name) {
    unsigned char *buffer = fs_read_block(disk, MD_SB_BYTES, offset, 0);
    // A failed read counts as nothing here, so check_MD goes on to the next place.
    if (buffer == nullptr)
        return 2;
    const struct mdp_superblock_s *sb = reinterpret_cast<const struct mdp_superblock_s *>(buffer);
    int res = 2;
    if (fs_le32(sb, 0) == MD_SB_MAGIC) {
        // A little-endian magic with another major version, or with a recorded offset that differs
        // from the place it was read, gives 1 and ends the search. In the big-endian branch these
        // conditions are part of the match, so a mismatch there leaves 2 and the search goes on.
        if (fs_le32(sb, 4) != want_major || (check_offset && fs_le64(sb, 144) != want_offset)) {
            res = 1;
        } else {
            log_info("check_MD %s\n", name);
            res = test_MD(disk, sb, partition, 0) == 0 ? 0 : 1;
            if (res == 0)
                set_MD_info(sb, partition, verbose);
        }
    } else if (fs_be32(sb, 0) == MD_SB_MAGIC && fs_be32(sb, 4) == want_major &&
               (!check_offset || fs_be64(sb, 144) == want_offset)) {
        log_info("check_MD %s (BigEndian)\n", name);
        res = test_MD_be(disk, sb, partition, 0) == 0 ? 0 : 1;
        if (res == 0)
            set_MD_info_be(sb, partition, verbose);
    }
    free(buffer);
    return res;
}

// Tries the four places in turn: 1.1 at the start, 1.2 at 4096 bytes, then 0.90 and 1.0 near the
// end. The last two depend on part_size, so it must be right on entry. The expected offset is in
// 512-byte sectors, hence 8 for 4096 bytes.
int check_MD(disk_t *disk, partition_t *partition, const int verbose) {
    int res = check_MD_at(disk, partition, verbose, partition->part_offset, 1, 1, 0, "1.1");
    if (res != 2)
        return res;
    res = check_MD_at(disk, partition, verbose, partition->part_offset + 4096, 1, 1, 8, "1.2");
    if (res != 2)
        return res;
    const uint64_t sectors = partition->part_size / 512;
    // The 0.90 superblock sits 128 sectors before the size rounded down to a multiple of 128. With
    // 1000000 sectors that is 999936 - 128 = 999808. The guard keeps the subtraction from wrapping
    // on a small partition.
    if ((sectors & ~UINT64_C(127)) >= 128) {
        const uint64_t sector = (sectors & ~UINT64_C(127)) - 128;
        if (verbose > 1)
            log_verbose("Raid md 0.90 offset %llu\n", static_cast<unsigned long long>(sector));
        res = check_MD_at(disk, partition, verbose, partition->part_offset + sector * 512, 0, 0, 0, "0.90");
        if (res != 2)
            return res;
    }
    if (partition->part_size > 8192) {
        // At least 16 sectors from the end, rounded down to a multiple of 8: 1000003 sectors give
        // 999987, then 999984. The same number is passed as the offset the superblock must record.
        const uint64_t sector = (sectors - 16) & ~UINT64_C(7);
        if (verbose > 1)
            log_verbose("Raid md 1.0 offset %llu\n", static_cast<unsigned long long>(sector));
        res = check_MD_at(disk, partition, verbose, partition->part_offset + sector * 512, 1, 1, sector, "1.0");
        if (res != 2)
            return res;
    }
    return 1;
}

// Accepts a superblock in either byte order and does not care where it was found. part_offset is
// left alone; recover_MD_from_partition moves it when needed.
int recover_MD(disk_t *disk, const struct mdp_superblock_s *sb, partition_t *partition, const int verbose,
               const int dump_ind) {
    int be;
    if (fs_le32(sb, 0) == MD_SB_MAGIC && test_MD(disk, sb, partition, dump_ind) == 0)
        be = 0;
    else if (test_MD_be(disk, sb, partition, dump_ind) == 0)
        be = 1;
    else
        return 1;
    set_MD_info_aux(sb, partition, verbose, be);
    partition->part_type_i386 = 0xFD;
    partition->part_type_sun = 0xFD;
    partition->part_type_gpt = FS_GPT_LINUX_RAID;
    if (md32(sb, 4, be) == 0) {
        // The 0.90 size counts 1024-byte units, hence the doubling to sectors; the 128 added are
        // the area kept for the superblock. A size of 499904 gives 999936 sectors, or 511967232
        // bytes.
        partition->part_size = (static_cast<uint64_t>(md32(sb, 32, be)) * 2 + 128) * 512;
        unsigned char *uuid = reinterpret_cast<unsigned char *>(&partition->part_uuid);
        // Version 0 stores its UUID in two pieces, 4 bytes at 20 and 12 at 52, which are joined
        // here. Version 1 keeps it whole at 16.
        memcpy(uuid, fs_str(sb, 20), 4);
        memcpy(uuid + 4, fs_str(sb, 52), 12);
    } else {
        // The version 1 size is already in sectors; 8 more cover the 4096-byte superblock. A size
        // of 2048 gives 2056 * 512 = 1052672 bytes.
        partition->part_size = (md64(sb, 80, be) + 8) * 512;
        fs_copy_uuid(&partition->part_uuid, sb, 16);
    }
    return 0;
}

int recover_MD_from_partition(disk_t *disk, partition_t *partition, const int verbose) {
    const uint64_t sectors = partition->part_size / 512;
    if ((sectors & ~UINT64_C(127)) >= 128) {
        const uint64_t offset = ((sectors & ~UINT64_C(127)) - 128) * 512;
        unsigned char *buffer = fs_read_block(disk, MD_SB_BYTES, partition->part_offset + offset, 0);
        if (buffer != nullptr) {
            const int res = recover_MD(disk, reinterpret_cast<const struct mdp_superblock_s *>(buffer),
                                       partition, verbose, 0);
            free(buffer);
            // A rejection here is not final, since the 1.0 place below may still match.
            if (res == 0)
                return 0;
        }
    }
    if (partition->part_size > 8192) {
        // The byte form of the 1.0 position in check_MD: 512000000 bytes give 511991808, which is
        // sector 999984. The size test above keeps the subtraction from going below zero.
        const uint64_t pos = (partition->part_size & ~UINT64_C(4095)) - 8192;
        unsigned char *buffer = fs_read_block(disk, MD_SB_BYTES, partition->part_offset + pos, 0);
        if (buffer == nullptr)
            return 1;
        const struct mdp_superblock_s *sb = reinterpret_cast<const struct mdp_superblock_s *>(buffer);
        // Anything without the little-endian magic is provisionally read as big-endian; recover_MD
        // checks the real magic before the result counts.
        const int be = fs_le32(sb, 0) != MD_SB_MAGIC;
        int res = 1;
        // The member starts super_offset sectors before its superblock; a superblock that
        // claims more than the disk holds before it is not taken.
        const uint64_t back = md64(sb, 144, be);
        // The bound also keeps the subtraction below from wrapping. If the superblock lies at
        // sector 999984 of the partition and records 999984, start equals part_offset; a smaller
        // record moves it forward.
        if (md32(sb, 4, be) == 1 && back <= (partition->part_offset + pos) / 512) {
            const uint64_t start = partition->part_offset + pos - back * 512;
            if (recover_MD(disk, sb, partition, verbose, 0) == 0) {
                // The start is stored only after recover_MD succeeds, so a rejected superblock
                // leaves part_offset unchanged.
                partition->part_offset = start;
                res = 0;
            }
        }
        free(buffer);
        return res;
    }
    return 1;
}

// bsd.cpp - BSD disklabel recogniser.
#include "fs/bsd.h"

#include <cstdio>
#include <cstdlib>

#include "fs/fs_bytes.h"
#include "disk/hdaccess.h"
#include "core/log.h"

// Recognises a BSD disklabel, checks its checksum and derives from its slices how much of the disk
// it covers. check_BSD reads the label from the disk itself, while recover_BSD works on a sector
// its caller has already read. Both compare the two magics first and then call test_BSD, which
// does not look at them and judges the slice count and the checksum. The slice limit passed to
// test_BSD is also what lets recover_BSD tell the two label types apart.
static unsigned int bsd_npartitions(const struct disklabel *l) { return fs_le16(l, 138); }
static unsigned int bsd_entry(const unsigned int i) { return 148 + 16 * i; }

// Returns 0 when the slice count is within both limits and the checksum holds. The slices are
// logged before a bad checksum is turned into a refusal, so a damaged label can still be read in
// the log.
int test_BSD(disk_t *disk, const struct disklabel *bsd_header, const partition_t *partition, const int verbose,
             const int dump_ind, const unsigned int max_partitions) {
    const unsigned int npart = bsd_npartitions(bsd_header);
    if (verbose != 0 && disk != nullptr)
        log_info("\nBSD offset %lu, nbr_part %u, CHS=(%u,%u,%u) ",
                 static_cast<unsigned long>(partition != nullptr ? partition->part_offset / fs_sector_size(disk) : 0), npart,
                 fs_le32(bsd_header, 52), fs_le32(bsd_header, 48), fs_le32(bsd_header, 44));
    // Also keeps the checksum and the entries inside the 512-byte label sector.
    if (npart > max_partitions || npart > BSD_MAXPARTITIONS)
        return 1;
    // The XOR runs over the 16-bit words from the start of the label to its last counted entry,
    // the stored checksum at 136 included, so an intact label gives 0. With 8 slices it covers 148
    // + 16 * 8 = 276 bytes.
    uint16_t crc = 0;
    for (unsigned int off = 0; off < bsd_entry(npart); off += 2)
        crc ^= fs_le16(bsd_header, off);
    if (crc == 0) {
        if (verbose > 0)
            log_info("CRC Ok\n");
    } else {
        // XORing the stored checksum with this value would bring the sum to 0: a stored 1234 with
        // a remainder of 0003 would have to be 1237.
        log_error("Bad CRC! CRC must be xor'd by %04X\n", crc);
    }
    if (verbose > 0 && disk != nullptr) {
        for (unsigned int i = 0; i < npart; i++) {
            const unsigned int e = bsd_entry(i);
            const uint8_t fstype = fs_u8(bsd_header, e + 12);
            if (fstype == 0)
                continue;
            const uint32_t p_size = fs_le32(bsd_header, e);
            const uint32_t p_offset = fs_le32(bsd_header, e + 4);
            log_info("BSD %c: ", 'a' + i);
            switch (fstype) {
            case 7:
                log_info("4.2BSD fast filesystem");
                break;
            case 9:
                log_info("4.4BSD log-structured filesystem");
                break;
            case 1:
                log_info("swap");
                break;
            default:
                log_info("type %02X", fstype);
                break;
            }
            log_info(", offset %9u, size %9u ", p_offset, p_size);
            log_CHS_from_LBA(disk, p_offset);
            log_info(" -> ");
            // The last sector is start + size - 1; widening to 64 bits first keeps a sum beyond 32
            // bits from wrapping.
            log_CHS_from_LBA(disk, static_cast<uint64_t>(p_offset) + p_size - 1);
            log_info("\n");
        }
    }
    if (crc != 0)
        return 1;
    if (dump_ind != 0)
        dump_log(bsd_header, 512);
    return 0;
}

static int bsd_magics(const struct disklabel *l) {
    return fs_le32(l, 0) == BSD_DISKMAGIC && fs_le32(l, 132) == BSD_DISKMAGIC;
}

int check_BSD(disk_t *disk, partition_t *partition, const int verbose, const unsigned int max_partitions) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset + 512, 0);
    if (buffer == nullptr)
        return 1;
    const struct disklabel *l = reinterpret_cast<const struct disklabel *>(buffer);
    int res = 1;
    // The magics come first, so sectors that hold no label are dropped without test_BSD logging
    // anything about them.
    if (bsd_magics(l) && test_BSD(disk, l, partition, verbose, 0, max_partitions) == 0) {
        set_part_name(partition, fs_str(l, 24), 16);
        res = 0;
    }
    free(buffer);
    return res;
}

int recover_BSD(disk_t *disk, const struct disklabel *bsd_header, partition_t *partition, const int verbose,
                const int dump_ind) {
    if (!bsd_magics(bsd_header))
        return 1;
    unsigned int max;
    // The smaller limit has to be tried first, since a label with up to 8 slices would pass the
    // limit of 16 too. Counts of 9 to 16 reach the second call; a bad checksum fails both.
    if (test_BSD(disk, bsd_header, partition, verbose, dump_ind, 8) == 0) {
        max = 8;
        partition->upart_type = UP_FREEBSD;
        partition->part_type_i386 = 0xA5;
    } else if (test_BSD(disk, bsd_header, partition, verbose, dump_ind, 16) == 0) {
        max = 16;
        partition->upart_type = UP_OPENBSD;
        partition->part_type_i386 = 0xA6;
    } else {
        return 1;
    }
    int found = -1;
    for (unsigned int i = 0; i < max; i++) {
        const unsigned int e = bsd_entry(i);
        if (fs_u8(bsd_header, e + 12) == 0)
            continue;
        // Keeps the used slice with the highest start sector; on equal starts the earlier entry
        // stays.
        if (found < 0 || fs_le32(bsd_header, e + 4) > fs_le32(bsd_header, bsd_entry(static_cast<unsigned int>(found)) + 4))
            found = static_cast<int>(i);
    }
    partition->part_size = 0;
    if (found >= 0) {
        // The label's slices use absolute sector numbers: the label covers up to the end of
        // its last slice.
        const unsigned int e = bsd_entry(static_cast<unsigned int>(found));
        const uint64_t end =
            (static_cast<uint64_t>(fs_le32(bsd_header, e + 4)) + fs_le32(bsd_header, e)) * fs_sector_size(disk);
        // With a label at sector 63 and a last slice at 5000 of 2000 sectors, the end is 7000 *
        // 512 = 3,584,000 and the size 3,584,000 - 32,256 = 3,551,744. Without a used slice, or
        // with an end at or before the label's partition, the size stays 0.
        if (end > partition->part_offset)
            partition->part_size = end - partition->part_offset;
    }
    set_part_name(partition, fs_str(bsd_header, 24), 16);
    partition->info[0] = '\0';
    return 0;
}

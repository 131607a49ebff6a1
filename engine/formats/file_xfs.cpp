// file_xfs.cpp - XFS metadata blocks carved as files of their own: the superblock's block,
// allocation-group headers and B+tree blocks, and inodes.
#include "formats/file_xfs.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Registers seven signatures with three checks, so a metadata block becomes a file of its own. The
// superblock is tested by its size fields and gets one block as its size. The other blocks and the
// inodes state no size used here, so their checks install data_check_stopasap, which ends the file
// at its first call.
static const unsigned char xfs_sb_magic[4] = {'X', 'F', 'S', 'B'};
static const unsigned char xfs_inode_magic[2] = {'I', 'N'};
// Each row is a four-letter magic followed by a big-endian 1, which makes the match twice as long
// as the letters alone.
static const unsigned char xfs_blocks[5][8] = {{'X', 'A', 'G', 'F', 0x00, 0x00, 0x00, 0x01},
                                               {'X', 'A', 'G', 'I', 0x00, 0x00, 0x00, 0x01},
                                               {'A', 'B', 'T', 'B', 0x00, 0x00, 0x00, 0x01},
                                               {'A', 'B', 'T', 'C', 0x00, 0x00, 0x00, 0x01},
                                               {'I', 'A', 'B', 'T', 0x00, 0x00, 0x00, 0x01}};

void register_header_check_xfs(file_stat_t *file_stat) {
    register_header_check(0, xfs_sb_magic, sizeof(xfs_sb_magic), &header_check_xfs_sb, file_stat);
    // The loop variable is a plain pointer, so sizeof would give the pointer's size; hence the
    // literal 8.
    for (const unsigned char *block : xfs_blocks)
        register_header_check(0, block, 8, &header_save_xfs, file_stat);
    register_header_check(0, xfs_inode_magic, sizeof(xfs_inode_magic), &header_check_xfs_inode, file_stat);
}

// The file ends with the block its header is in.
static data_check_t data_check_stopasap(const unsigned char *, const unsigned int, file_recovery_t *) {
    return DC_STOP;
}

// 2 to the power log is value; logs of 32 and above match nothing.
static bool xfs_log_matches(const unsigned int log, const uint32_t value) {
    // The range test must come first, because shifting a 32-bit value by 32 or more is undefined.
    // A log of 12 matches 4096; a value of 0 matches no log.
    return log < 32 && (static_cast<uint32_t>(1) << log) == value;
}

int header_check_xfs_sb(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                        const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The last byte read is the log at 122.
    if (buffer_size < 123)
        return 0;
    const uint32_t blocksize = fb_be32(buffer, 4);
    // Three sizes must agree with the logs stored apart from them: for example 4096 with 12, 512
    // with 9 and 256 with 8.
    if (!xfs_log_matches(buffer[120], blocksize) || !xfs_log_matches(buffer[121], fb_be16(buffer, 102)) ||
        !xfs_log_matches(buffer[122], fb_be16(buffer, 104)))
        return 0;
    return file_accept_size(file_recovery_new, file_hint_xfs.extension, blocksize);
}

int header_save_xfs(const unsigned char *, const unsigned int, const unsigned int safe_header_only,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // These blocks have only their signature to go by, so they are refused when the caller wants
    // safe headers only.
    if (safe_header_only)
        return 0;
    file_accept(file_recovery_new, file_hint_xfs.extension);
    file_recovery_new->min_filesize = 512;
    file_recovery_new->data_check = &data_check_stopasap;
    return 1;
}

int header_check_xfs_inode(const unsigned char *buffer, const unsigned int buffer_size,
                           const unsigned int safe_header_only, const file_recovery_t *,
                           file_recovery_t *file_recovery_new) {
    // "IN" is short: the version byte goes first.
    if (buffer_size < 30 || buffer[4] != 2 || safe_header_only)
        return 0;
    // The eight bytes from 22 to 29 must all be zero, which is why the buffer needs 30 bytes.
    for (unsigned int i = 22; i < 30; i++)
        if (buffer[i] != 0)
            return 0;
    file_accept(file_recovery_new, file_hint_xfs.extension);
    file_recovery_new->data_check = &data_check_stopasap;
    return 1;
}

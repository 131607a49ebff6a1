// file_ecryptfs.cpp - eCryptfs files: the plaintext size (64 bits, big-endian), then two
// 32-bit markers whose XOR is the eCryptfs marker 3C 81 B7 F5.
#include "formats/file_ecryptfs.h"

#include "carve/file_list.h"
#include "formats/file_bytes.h"

static const unsigned char ecryptfs_header[2] = {0x00, 0x00};
static const uint32_t ECRYPTFS_MAGIC = 0x3C81B7F5;
static const uint64_t ECRYPTFS_SLACK = 1048576; // encrypted extents and padding past the plaintext

void register_header_check_ecryptfs(file_stat_t *file_stat) {
    register_header_check(0, ecryptfs_header, sizeof(ecryptfs_header), header_check_ecryptfs, file_stat);
}

int header_check_ecryptfs(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                          const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // 00 00 starts most blocks: the marker test comes first.
    if (buffer_size < 16 || (fb_be32(buffer, 8) ^ fb_be32(buffer, 12)) != ECRYPTFS_MAGIC)
        return 0;
    const uint64_t size = fb_be64(buffer, 0);
    if (size < 23)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_ecryptfs.extension;
    file_recovery_new->file_check = file_check_ecryptfs;
    file_recovery_new->min_filesize = size;
    file_recovery_new->calculated_file_size = size;
    return 1;
}

void file_check_ecryptfs(file_recovery_t *file_recovery) {
    const uint64_t size = file_recovery->calculated_file_size;
    if (file_recovery->file_size < size) {
        file_recovery->file_size = 0;
        return;
    }
    if (file_recovery->file_size - size > ECRYPTFS_SLACK)
        file_recovery->file_size = size + ECRYPTFS_SLACK;
}

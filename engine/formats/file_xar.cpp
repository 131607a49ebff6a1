// file_xar.cpp - xar archives: a big-endian header ("xar!", header length, version, table
// of contents lengths, checksum algorithm) followed by the compressed table of contents.
#include "formats/file_xar.h"

#include "carve/file_list.h"
#include "fs/fs_bytes.h"

static const unsigned char xar_header[4] = {'x', 'a', 'r', '!'};

void register_header_check_xar(file_stat_t *file_stat) {
    register_header_check(0, xar_header, sizeof(xar_header), header_check_xar, file_stat);
}

int header_check_xar(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 28)
        return 0;
    const uint16_t size = fs_be16(buffer, 4);
    const uint16_t version = fs_be16(buffer, 6);
    const uint64_t toc_length_compressed = fs_be64(buffer, 8);
    const uint32_t cksum_alg = fs_be32(buffer, 24);
    if (version > 1 || size < 28)
        return 0;
    if (cksum_alg > 3)
        return 0;
    if (cksum_alg == 3 && (size < 32 || size % 4 != 0))
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_xar.extension;
    // A table of contents longer than any disk asks for more than any file can hold.
    file_recovery_new->min_filesize = toc_length_compressed > UINT64_MAX - size
                                          ? UINT64_MAX
                                          : size + toc_length_compressed;
    return 1;
}

// file_spe.cpp - WinSpec bitmap images: a 4100-byte header, then x by y values of 2 or 4
// bytes for each frame.
#include "formats/file_spe.h"

#include "core/log.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Finds candidates by four bytes that lie deep in the header, at offset 2996, rather than at the
// start. The check confirms them with a second marker in the header's last two bytes and computes
// the file's length from the dimensions, frame count and value type.
static const unsigned char spe_signature[4] = {0x67, 0x45, 0x23, 0x01};

#define SPE_HEADER_SIZE 4100

int header_check_spe(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // The size test must come first, as the second marker occupies bytes 4098 and 4099.
    if (buffer_size < SPE_HEADER_SIZE || fb_le32(buffer, 2996) != 0x1234567 || fb_le16(buffer, 4098) != 0x5555)
        return 0;
    const unsigned int xdim = fb_le16(buffer, 42);
    const unsigned int ydim = fb_le16(buffer, 656);
    const int32_t frames = static_cast<int32_t>(fb_le32(buffer, 1446));
    const int16_t datatype = static_cast<int16_t>(fb_le16(buffer, 108));
    // Types below 2, negative ones included, take 4 bytes a value and the others 2: 512 by 256
    // values of type 3 in 10 frames give 4100 + 2621440 = 2625540 bytes.
    const uint64_t value_size = datatype < 2 ? 4 : 2;
    // The frame count is signed: unsigned arithmetic gives the signed product modulo 2^64
    // without overflowing.
    const uint64_t size = SPE_HEADER_SIZE + static_cast<uint64_t>(xdim) * ydim * value_size *
                                                static_cast<uint64_t>(static_cast<int64_t>(frames));
    log_debug("spe xdim=%u ydim=%u NumFrames=%u datatype=%u size=%llu\n", xdim, ydim,
              static_cast<unsigned int>(frames), static_cast<unsigned int>(datatype),
              static_cast<unsigned long long>(size));
    file_accept_size(file_recovery_new, "spe", size);
    file_recovery_new->min_filesize = SPE_HEADER_SIZE;
    return 1;
}

void register_header_check_spe(file_stat_t *file_stat) {
    register_header_check(2996, spe_signature, sizeof(spe_signature), &header_check_spe, file_stat);
}

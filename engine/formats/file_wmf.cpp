// file_wmf.cpp - Windows metafiles.  A standard metafile's header gives its size in 16-bit
// words; placeable metafiles (and the other form registered here) are told by their
// signature and a zero reserved word.
#include "formats/file_wmf.h"

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Sends three signatures to two checks. The standard form has its fields tested against each other
// and takes its size from the header, while the other two are accepted without a size.
static const unsigned char wmf_placeable[6] = {0xD7, 0xCD, 0xC6, 0x9A, 0x00, 0x00};
static const unsigned char wmf_emf_like[6] = {0x20, 'E', 'M', 'F', 0x00, 0x00};
static const unsigned char wmf_header[6] = {0x01, 0x00, 0x09, 0x00, 0x00, 0x03};

int header_check_other_wmf(const unsigned char *buffer, const unsigned int buffer_size,
                           const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                           file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // The reserved word fills bytes 16 and 17, hence the 18-byte minimum.
    if (buffer_size < 18 || buffer[16] != 0 || buffer[17] != 0)
        return 0;
    return file_accept(file_recovery_new, "wmf");
}

int header_check_wmf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 18)
        return 0;
    const uint32_t words = fb_le32(buffer, 6);
    const uint32_t objects = fb_le16(buffer, 10);
    const uint32_t largest = fb_le32(buffer, 12);
    // The largest record must fit in the file, with some allowance for the object count. With 100
    // words and 3 objects, a largest record of 50 gives 102 < 200 and passes, while 99 gives 200
    // and is refused.
    if (objects == 0 || !(objects + 2 * largest - 1 < 2 * words))
        return 0;
    // Widening before doubling keeps a count of 0x80000000 words or more from wrapping in 32 bits.
    return file_accept_size(file_recovery_new, "wmf", 2 * static_cast<uint64_t>(words));
}

void register_header_check_wmf(file_stat_t *file_stat) {
    register_header_check(0, wmf_placeable, sizeof(wmf_placeable), &header_check_other_wmf, file_stat);
    register_header_check(0, wmf_emf_like, sizeof(wmf_emf_like), &header_check_other_wmf, file_stat);
    register_header_check(0, wmf_header, sizeof(wmf_header), &header_check_wmf, file_stat);
}

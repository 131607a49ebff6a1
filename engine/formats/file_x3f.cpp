// file_x3f.cpp - Sigma/Foveon X3 raw pictures.
#include "formats/file_x3f.h"

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Registers the four signature bytes at offset 0, then accepts a match only if two header words
// are non-zero and a third is a quarter-turn angle. No size is worked out here.
static const unsigned char x3f_header[4] = {'F', 'O', 'V', 'b'};

int header_check_x3f(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // 40 bytes take in the last word read, at 36 to 39.
    if (buffer_size < 40)
        return 0;
    const uint32_t rotation = fb_le32(buffer, 36);
    // Four letters are a short signature, so these fields narrow it: a rotation of 90 passes, 45
    // does not.
    if (fb_le32(buffer, 28) == 0 || fb_le32(buffer, 32) == 0 ||
        !(rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270))
        return 0;
    return file_accept(file_recovery_new, "x3f");
}

void register_header_check_x3f(file_stat_t *file_stat) {
    register_header_check(0, x3f_header, sizeof(x3f_header), &header_check_x3f, file_stat);
}

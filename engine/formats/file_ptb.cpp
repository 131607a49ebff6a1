// file_ptb.cpp - PowerTab tablature: "ptab", then a 16-bit file version from 1 to 4.
#include "formats/file_ptb.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Accepts PowerTab files whose version, read as a little-endian number behind the four-letter
// signature, lies in the known range; no size is derived.
int header_check_ptb(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 6)
        return 0;
    const uint16_t version = fb_le16(buffer, 4);
    // Bytes 04 00 give 4 and pass, while 00 04 give 1024 and fail.
    if (version < 1 || version > 4)
        return 0;
    return file_accept(file_recovery_new, file_hint_ptb.extension);
}

void register_header_check_ptb(file_stat_t *file_stat) {
    register_header_check(0, "ptab", 4, &header_check_ptb, file_stat);
}

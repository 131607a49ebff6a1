// file_xcf.cpp - GIMP images: a version text, then big-endian width, height and base type.
#include "formats/file_xcf.h"

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Three version texts share one check, which then looks at the fields behind them: the byte ending
// the text, both dimensions and the base type. A text not in this list is not registered.
static const char *const xcf_headers[3] = {"gimp xcf file", "gimp xcf v001", "gimp xcf v002"};

int header_check_xcf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // Byte 13 must be the zero that ends the text. The base type at 22 to 25 sets the 26-byte
    // minimum, and only 0, 1 and 2 pass.
    if (buffer_size < 26 || buffer[13] != 0 || fb_be32(buffer, 14) == 0 || fb_be32(buffer, 18) == 0 ||
        fb_be32(buffer, 22) > 2)
        return 0;
    return file_accept(file_recovery_new, "xcf");
}

void register_header_check_xcf(file_stat_t *file_stat) {
    // The length 13 leaves out the terminating zero, so a new entry must be 13 characters too.
    for (const char *header : xcf_headers)
        register_header_check(0, header, 13, &header_check_xcf, file_stat);
}

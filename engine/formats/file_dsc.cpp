// file_dsc.cpp - Nikon dsc files.
#include "formats/file_dsc.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Looks for three bytes at offset 588; the length is passed as 3 because sizeof would also count
// the string's closing zero.
static const char dsc_header[] = "MLT";

void register_header_check_dsc(file_stat_t *file_stat) {
    register_header_check(588, dsc_header, 3, &header_check_dsc, file_stat);
}

int header_check_dsc(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    (void)buffer;
    // Too short a buffer is refused; no content beyond the signature is tested.
    if (buffer_size < 1024)
        return 0;
    return file_accept(file_recovery_new, file_hint_dsc.extension);
}

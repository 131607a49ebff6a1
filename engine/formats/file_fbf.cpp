// file_fbf.cpp - backup files: the 16-byte signature alone.
#include "formats/file_fbf.h"

#include "carve/file_list.h"

// The registered signature is the whole test: header_check_fbf looks at no buffer bytes and
// accepts each candidate it is called for.
static const unsigned char fbf_header[16] = {'S', 'y', 'm', 'B', 'a', 'k', 'U', 'p',
                                             ' ', ' ', '1', '.', '0', 0x0A, 0x1A, 0x01};

void register_header_check_fbf(file_stat_t *file_stat) {
    register_header_check(0, fbf_header, sizeof(fbf_header), header_check_fbf, file_stat);
}

int header_check_fbf(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    reset_file_recovery(file_recovery_new);
    // Only the extension is set after the reset; no size is worked out from the header here.
    file_recovery_new->extension = file_hint_fbf.extension;
    return 1;
}

// file_fh10.cpp - FreeHand 10 drawings, told by their signature.
#include "formats/file_fh10.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

namespace {

// Registers a 36-byte signature at offset 0: 26 binary bytes, then the text "FreeHand10". The
// header check reads nothing from the buffer and accepts every match it is called for.
const unsigned char fh10_header[36] = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x01, 0x14, 0x00, 0x02,
                                       0x00, 0x14, 0x1C, 0x01, 0x16, 0x00, 0x02, 0x00, 0x08, 0x1C, 0x01, 0x1E,
                                       0x00, 0x0A, 'F',  'r',  'e',  'e',  'H',  'a',  'n',  'd',  '1',  '0'};

} // namespace

void register_header_check_fh10(file_stat_t *file_stat) {
    register_header_check(0, fh10_header, sizeof(fh10_header), &header_check_fh10, file_stat);
}

int header_check_fh10(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                      file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_fh10.extension);
    // No length is taken from the header, so this minimum is the only size rule set here.
    file_recovery_new->min_filesize = 4096;
    return 1;
}

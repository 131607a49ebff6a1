// file_dvi.cpp - TeX DVI files: the preamble (version 2, the standard numerator and
// denominator) is the smallest such file.
#include "formats/file_dvi.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

namespace {

const unsigned char dvi_header[12] = {0xF7, 0x02, 0x01, 0x83, 0x92, 0xC0, 0x1C, 0x3B, 0x00, 0x00, 0x00, 0x00};
// The preamble's comment length; the comment follows it.
const unsigned int DVI_COMMENT_LENGTH = 14;

} // namespace

void register_header_check_dvi(file_stat_t *file_stat) {
    register_header_check(0, dvi_header, sizeof(dvi_header), &header_check_dvi, file_stat);
}

int header_check_dvi(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size <= DVI_COMMENT_LENGTH)
        return 0;
    file_accept(file_recovery_new, file_hint_dvi.extension);
    file_recovery_new->min_filesize = DVI_COMMENT_LENGTH + 1 + buffer[DVI_COMMENT_LENGTH];
    return 1;
}

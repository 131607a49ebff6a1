// file_dcm.cpp - DICOM pictures, told by their signature alone.
#include "formats/file_dcm.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Places the signature at 128, behind the format's 128-byte preamble, whose content is free; the
// macro supplies the check that register_header_check_dcm hands over.
static const unsigned char dcm_header[] = {'D', 'I', 'C', 'M', 0x02, 0x00, 0x00, 0x00, 'U', 'L'};

FILE_SIGNATURE_ONLY_CHECK(header_check_dcm, file_hint_dcm.extension)

void register_header_check_dcm(file_stat_t *file_stat) {
    register_header_check(128, dcm_header, sizeof(dcm_header), &header_check_dcm, file_stat);
}

// file_pds.cpp - Reson sonar data, told by the 25 bytes that open the file (a record
// header, then "[HEADER]").
#include "formats/file_pds.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char pds_header[25] = {0x0C, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x04, '[',
                                             'H',  'E',  'A',  'D',  'E',  'R',  ']'};

FILE_SIGNATURE_ONLY_CHECK(header_check_pds, file_hint_pds.extension)

void register_header_check_pds(file_stat_t *file_stat) {
    register_header_check(0, pds_header, sizeof(pds_header), &header_check_pds, file_stat);
}

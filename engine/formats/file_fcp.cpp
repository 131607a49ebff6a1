// file_fcp.cpp - Final Cut Pro projects, told by their signature alone.
#include "formats/file_fcp.h"

#include "formats/file_accept.h"

static const unsigned char fcp_header[5] = {0xA2, 'K', 'e', 'y', 'G'};

FILE_SIGNATURE_ONLY_CHECK(header_check_fcp, "fcp")

void register_header_check_fcp(file_stat_t *file_stat) {
    register_header_check(0, fcp_header, sizeof(fcp_header), &header_check_fcp, file_stat);
}

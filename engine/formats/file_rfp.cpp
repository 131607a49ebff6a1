// file_rfp.cpp - password manager files, told by their signature.
#include "formats/file_rfp.h"

#include "formats/file_accept.h"

static const unsigned char rfp_signature[10] = {'U', 'R', 'L', '3', ':', 'v', 'e', 'r', '3', ':'};

void register_header_check_rfp(file_stat_t *file_stat) {
    register_header_check(0, rfp_signature, sizeof(rfp_signature), header_check_rfp, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_rfp, "rfp")

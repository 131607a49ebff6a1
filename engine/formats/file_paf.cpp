// file_paf.cpp - family-tree files, told by their signature.
#include "formats/file_paf.h"

#include "formats/file_accept.h"

// Registers an 11-byte signature at offset 0 and gives files that carry it the extension "paf",
// with no further header test.
static const unsigned char paf_signature[11] = {'5', '0', '0', 0x00, '5', '0', '0', 0x00, 'P', 'A', 'F'};

void register_header_check_paf(file_stat_t *file_stat) {
    register_header_check(0, paf_signature, sizeof(paf_signature), header_check_paf, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_paf, "paf")

// file_rns.cpp - Reason songs, told by their signature alone.
#include "formats/file_rns.h"

#include "formats/file_accept.h"

// Matches 31 literal bytes at offset 0 and nothing more; the macro supplies the check whose
// address the registration hands over with the signature.
static const unsigned char rns_header[31] = {'P', 'r', 'o', 'p', 'e', 'l', 'l', 'e', 'r', 'h', 'e', 'a', 'd', 's', ' ', 'R', 'e', 'a', 's', 'o', 'n', ' ', 'S', 'o', 'n', 'g', ' ', 'F', 'i', 'l', 'e'};

FILE_SIGNATURE_ONLY_CHECK(header_check_rns, "rns")

void register_header_check_rns(file_stat_t *file_stat) {
    register_header_check(0, rns_header, sizeof(rns_header), &header_check_rns, file_stat);
}

// file_sib.cpp - Sibelius scores, told by their signature alone.
#include "formats/file_sib.h"

#include "formats/file_accept.h"

static const unsigned char sib_header[9] = {0x0F, 'S', 'I', 'B', 'E', 'L', 'I', 'U', 'S'};

FILE_SIGNATURE_ONLY_CHECK(header_check_sib, "sib")

void register_header_check_sib(file_stat_t *file_stat) {
    register_header_check(0, sib_header, sizeof(sib_header), &header_check_sib, file_stat);
}

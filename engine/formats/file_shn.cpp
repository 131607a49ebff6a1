// file_shn.cpp - Shorten audio files, told by their signature alone.
#include "formats/file_shn.h"

#include "formats/file_accept.h"

static const unsigned char shn_header[5] = {'a', 'j', 'k', 'g', 0x02};

FILE_SIGNATURE_ONLY_CHECK(header_check_shn, "shn")

void register_header_check_shn(file_stat_t *file_stat) {
    register_header_check(0, shn_header, sizeof(shn_header), &header_check_shn, file_stat);
}

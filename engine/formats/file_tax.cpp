// file_tax.cpp - Turbo Tax returns, told by their signature alone.
#include "formats/file_tax.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char tax_header[] = {'T', 'T', 'F', 'N', 0x01, 0x01};

FILE_SIGNATURE_ONLY_CHECK(header_check_tax, file_hint_tax.extension)

void register_header_check_tax(file_stat_t *file_stat) {
    register_header_check(0, tax_header, sizeof(tax_header), &header_check_tax, file_stat);
}

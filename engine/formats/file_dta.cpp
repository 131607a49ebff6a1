// file_dta.cpp - SPSS data, told by their signature alone.
#include "formats/file_dta.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Registers two signatures, different only in their first byte, for one shared check.
static const unsigned char dta_header_71[] = {0x71, 0x02, 0x01};
static const unsigned char dta_header_72[] = {0x72, 0x02, 0x01};

// The macro defines the check under the name given here, so it must stand before the registration
// that takes its address.
static FILE_SIGNATURE_ONLY_CHECK(header_check_dta, file_hint_dta.extension)

void register_header_check_dta(file_stat_t *file_stat) {
    register_header_check(0, dta_header_71, sizeof(dta_header_71), &header_check_dta, file_stat);
    register_header_check(0, dta_header_72, sizeof(dta_header_72), &header_check_dta, file_stat);
}

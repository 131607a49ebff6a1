// file_catdrawing.cpp - CATIA drawings, told by their signature alone.
#include "formats/file_catdrawing.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts a drawing on its first nine bytes alone, the two closing zeros included.
static const unsigned char catdrawing_header[] = {'V', '5', '_', 'C', 'F', 'V', '2', 0x00, 0x00};

FILE_SIGNATURE_ONLY_CHECK(header_check_catdrawing, file_hint_catdrawing.extension)

void register_header_check_catdrawing(file_stat_t *file_stat) {
    // sizeof counts those zeros, which a string length would drop.
    register_header_check(0, catdrawing_header, sizeof(catdrawing_header), &header_check_catdrawing, file_stat);
}

// file_DB.cpp - DB files told by their signature, told by their signature alone.
#include "formats/file_DB.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char db_header[] = {0x19, 0x01, 0x00, 0x08, 0x02, 0x20};

FILE_SIGNATURE_ONLY_CHECK(header_check_DB, file_hint_DB.extension)

void register_header_check_DB(file_stat_t *file_stat) {
    register_header_check(0, db_header, sizeof(db_header), &header_check_DB, file_stat);
}

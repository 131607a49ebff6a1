// file_logic.cpp - Apple Logic Studio projects, told by their signature alone.
#include "formats/file_logic.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char logic_header[12] = {0xAB, 0xC0, 0x47, 0x13, 0x05, 0x17, 0x00, 0x15, 0x00, 0x04, 0x00, 0x24};

FILE_SIGNATURE_ONLY_CHECK(header_check_logic, file_hint_logic.extension)

void register_header_check_logic(file_stat_t *file_stat) {
    register_header_check(0, logic_header, sizeof(logic_header), &header_check_logic, file_stat);
}

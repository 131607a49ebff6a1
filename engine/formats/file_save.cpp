// file_save.cpp - Assassin's Creed II saves, told by the UTF-16 game name at 8.
#include "formats/file_save.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char save_header[8] = {'A', 0, 'C', 0, 'I', 0, 'I', 0};

void register_header_check_save(file_stat_t *file_stat) {
    register_header_check(8, save_header, sizeof(save_header), &header_check_save, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_save, file_hint_save.extension)

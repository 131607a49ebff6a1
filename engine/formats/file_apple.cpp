// file_apple.cpp - AppleSingle/AppleDouble files, told by their signature alone.
#include "formats/file_apple.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Matches eight bytes at the file's start; the macro's check then accepts the candidate with no
// minimum size and no file check.
static const unsigned char apple_header[] = {0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00};

FILE_SIGNATURE_ONLY_CHECK(header_check_apple, file_hint_apple.extension)

void register_header_check_apple(file_stat_t *file_stat) {
    register_header_check(0, apple_header, sizeof(apple_header), &header_check_apple, file_stat);
}

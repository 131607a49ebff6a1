// file_wee.cpp - weecast recordings, ended 17 bytes past their last stream header.
#include "formats/file_wee.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Uses one signature twice: to recognise the start of a recording, and again as the footer whose
// match fixes the end. In between, the header check only asks for the metadata name.
static const unsigned char wee_header[7] = {'W', 'E', 'E', 'X', '!', 0x01, 0x00};

void register_header_check_wee(file_stat_t *file_stat) {
    register_header_check(0, wee_header, sizeof(wee_header), &header_check_wee, file_stat);
}

int header_check_wee(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // '\n' has the value 10, the length of the name that follows; that name ends at 27 + 10 = 37.
    if (buffer_size < 37 || buffer[26] != '\n' || memcmp(buffer + 27, "onMetaData", 10) != 0)
        return 0;
    file_accept(file_recovery_new, file_hint_wee.extension);
    file_recovery_new->file_check = &file_check_wee;
    return 1;
}

void file_check_wee(file_recovery_t *file_recovery) {
    file_search_footer(file_recovery, wee_header, sizeof(wee_header), 17);
}

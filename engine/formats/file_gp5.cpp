// file_gp5.cpp - Guitar Pro 4 and 5 scores: a length byte, then "FICHIER GUITAR PRO v" and
// the version ("4.xx" or "5.xx").  A version 5 score ends with a closing marker.
#include "formats/file_gp5.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char gp5_header[] = "\x18" "FICHIER GUITAR PRO v";
static const unsigned char gp5_footer[13] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00};

void register_header_check_gp5(file_stat_t *file_stat) {
    register_header_check(0, gp5_header, 21, &header_check_gp5, file_stat);
}

int header_check_gp5(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 23 || buffer[22] != '.')
        return 0;
    if (buffer[21] == '4')
        return file_accept(file_recovery_new, "gp4");
    if (buffer[21] != '5')
        return 0;
    file_accept(file_recovery_new, file_hint_gp5.extension);
    file_recovery_new->file_check = &file_check_gp5;
    return 1;
}

void file_check_gp5(file_recovery_t *file_recovery) {
    file_search_footer(file_recovery, gp5_footer, sizeof(gp5_footer), 0);
}

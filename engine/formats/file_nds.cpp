// file_nds.cpp - Nintendo DS game images: the logo's first bytes at 192, named after the
// game title at 0.
#include "formats/file_nds.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char nds_header[6] = {0x24, 0xFF, 0xAE, 0x51, 0x69, 0x9A};

#define NDS_TITLE_SIZE 12

int header_check_nds(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The game code "NTRJ" marks other images that share the logo.
    if (buffer_size < 16 || (buffer[12] == 'N' && buffer[13] == 'T' && buffer[14] == 'R' && buffer[15] == 'J'))
        return 0;
    file_accept(file_recovery_new, file_hint_nds.extension);
    file_recovery_new->min_filesize = 384;
    file_recovery_new->file_rename = &file_rename_nds;
    return 1;
}

void file_rename_nds(file_recovery_t *file_recovery) {
    unsigned char title[NDS_TITLE_SIZE];
    if (file_read_recorded(file_recovery, title, sizeof(title)) != sizeof(title))
        return;
    file_rename(file_recovery, title, sizeof(title), 0, file_hint_nds.extension, 0);
}

void register_header_check_nds(file_stat_t *file_stat) {
    register_header_check(192, nds_header, sizeof(nds_header), &header_check_nds, file_stat);
}

// file_bkf.cpp - Windows backup files (MTF): a "TAPE" descriptor block; the file ends 1020
// bytes after the last "SFMB" (soft file mark) block's name.
#include "formats/file_bkf.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char header_bkf[4] = {'T', 'A', 'P', 'E'};

static void file_check_bkf(file_recovery_t *file_recovery) {
    static const char footer[4] = {'S', 'F', 'M', 'B'};
    file_search_footer(file_recovery, footer, sizeof(footer), 1020);
}

static int header_check_bkf(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 52 || fb_le64(buffer, 20) != 0 || fb_le32(buffer, 36) != 0 || buffer[48] >= 3 ||
        fb_le16(buffer, 8) < 52)
        return 0;
    file_accept(file_recovery_new, file_hint_bkf.extension);
    file_recovery_new->min_filesize = 52;
    file_recovery_new->file_check = &file_check_bkf;
    return 1;
}

void register_header_check_bkf(file_stat_t *file_stat) {
    register_header_check(0, header_bkf, sizeof(header_bkf), &header_check_bkf, file_stat);
}

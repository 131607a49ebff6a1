// file_tivo.cpp - TiVo video records: an XML description, then MPEG, ended by its end code.
#include "formats/file_tivo.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char tivo_header[7] = {'T', 'i', 'V', 'o', 0x00, 0x04, 0x00};

void register_header_check_tivo(file_stat_t *file_stat) {
    register_header_check(0, tivo_header, sizeof(tivo_header), &header_check_tivo, file_stat);
}

int header_check_tivo(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                      const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 34 || memcmp(buffer + 28, "<?xm", 4) != 0 || memcmp(buffer + 32, "l ", 2) != 0)
        return 0;
    file_accept(file_recovery_new, file_hint_tivo.extension);
    file_recovery_new->file_check = &file_check_tivo;
    return 1;
}

void file_check_tivo(file_recovery_t *file_recovery) {
    static const unsigned char tivo_footer[8] = {0x00, 0x00, 0x01, 0xB7, 0x00, 0x00, 0x01, 0xB9};
    file_search_footer(file_recovery, tivo_footer, sizeof(tivo_footer), 0);
}

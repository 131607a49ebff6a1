// file_mobi.cpp - Mobipocket e-books: a Palm database of type "BOOK", creator "MOBI",
// ended by its FLIS and FCIS records (and the end-of-file record after them).
#include "formats/file_mobi.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char mobi_header[8] = {'B', 'O', 'O', 'K', 'M', 'O', 'B', 'I'};
static const unsigned char mobi_footer[58] = {
    'F',  'L',  'I',  'S',  0x00, 0x00, 0x00, 0x08, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
    0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 'F',  'C',  'I',  'S',  0x00, 0x00, 0x00, 0x14, 0x00,
    0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The rest of the FCIS record and the end-of-file record behind the footer.
#define MOBI_FOOTER_EXTRA 26

int header_check_mobi(const unsigned char *, const unsigned int, const unsigned int,
                      const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_mobi.extension);
    file_recovery_new->file_check = &file_check_mobi;
    return 1;
}

void file_check_mobi(file_recovery_t *file_recovery) {
    file_search_footer(file_recovery, mobi_footer, sizeof(mobi_footer), MOBI_FOOTER_EXTRA);
}

void register_header_check_mobi(file_stat_t *file_stat) {
    register_header_check(60, mobi_header, sizeof(mobi_header), &header_check_mobi, file_stat);
}

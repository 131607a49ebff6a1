// file_mdb.cpp - Access databases: Jet ("mdb") and ACE ("accdb") engines.
#include "formats/file_mdb.h"

#include "carve/file_list.h"

// Tells two kinds of Access database apart by the 20 bytes at offset 0, which differ only in the
// engine name. All the matching lies in the signatures handed to register_header_check: the check
// functions ignore the buffer, set the extension and accept. Neither sets a size or an end check
// here.
static const unsigned char mdb_header[20] = {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a',
                                             'r',  'd',  ' ',  'J',  'e', 't', ' ', 'D', 'B', 0x00};
// The closing zero belongs to the signature. As this is a byte array and not a string literal,
// sizeof gives exactly the 20 listed bytes.
static const unsigned char accdb_header[20] = {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a',
                                               'n',  'd',  'a',  'r',  'd', ' ', 'A',
                                               'C',  'E',  ' ',  'D',  'B', 0x00};

void register_header_check_mdb(file_stat_t *file_stat) {
    register_header_check(0, mdb_header, sizeof(mdb_header), header_check_mdb, file_stat);
}

void register_header_check_accdb(file_stat_t *file_stat) {
    register_header_check(0, accdb_header, sizeof(accdb_header), header_check_accdb, file_stat);
}

int header_check_mdb(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_mdb.extension;
    return 1;
}

int header_check_accdb(const unsigned char *, const unsigned int, const unsigned int,
                       const file_recovery_t *, file_recovery_t *file_recovery_new) {
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_accdb.extension;
    return 1;
}

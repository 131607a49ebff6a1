// file_res.cpp - Visual Studio resource files (they start with an empty resource entry).
#include "formats/file_res.h"

#include "carve/file_list.h"

// Recognises resource files by fourteen fixed bytes at offset 0 and nothing else: the header check
// ignores the buffer, and sets no size or file check.
static const unsigned char res_header[14] = {0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00,
                                             0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};

void register_header_check_res(file_stat_t *file_stat) {
    register_header_check(0, res_header, sizeof(res_header), header_check_res, file_stat);
}

int header_check_res(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // Resetting first keeps the extension set below from being cleared.
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_res.extension;
    return 1;
}

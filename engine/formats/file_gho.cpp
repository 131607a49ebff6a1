// file_gho.cpp - Ghost disk images: FE EF 01, then 01 01 00 00 at 8 and four zero bytes.
#include "formats/file_gho.h"

#include "carve/file_list.h"

namespace {

// Matches three bytes at offset 0, then compares eight more before accepting a candidate.
// Acceptance resets the new record and sets its extension, with no size or file check installed
// here.
const unsigned char gho_header[3] = {0xFE, 0xEF, 0x01};

int header_check_db(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    static const unsigned char gho_fields[8] = {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The compared fields end at byte 15, so the size test must come first to keep memcmp inside
    // the buffer.
    if (buffer_size < 16 || memcmp(buffer + 8, gho_fields, sizeof(gho_fields)) != 0)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_gho.extension;
    return 1;
}

} // namespace

void register_header_check_gho(file_stat_t *file_stat) {
    register_header_check(0, gho_header, sizeof(gho_header), header_check_db, file_stat);
}

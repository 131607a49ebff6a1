// file_mysql.cpp - MySQL index files ("MYI") and table definitions ("frm").
#include "formats/file_mysql.h"

#include "carve/file_list.h"

// Two signatures share one header check, which tells the kinds apart again from the bytes and
// picks the extension. It sets no size and no end check.
static const unsigned char myi_header[4] = {0xFE, 0xFE, 0x07, 0x01};
static const unsigned char frm_header[2] = {0xFE, 0x01};

void register_header_check_mysql(file_stat_t *file_stat) {
    register_header_check(0, myi_header, sizeof(myi_header), header_check_mysql, file_stat);
    register_header_check(0, frm_header, sizeof(frm_header), header_check_mysql, file_stat);
}

int header_check_mysql(const unsigned char *buffer, const unsigned int buffer_size,
                       const unsigned int, const file_recovery_t *,
                       file_recovery_t *file_recovery_new) {
    if (buffer_size < 6)
        return 0;
    const char *extension = nullptr;
    // Byte 0 is not tested, since both signatures have already matched 0xFE there. The two-byte
    // frm signature is weak, so that branch also demands 9 at byte 3, 7 to 10 at byte 2 and zero
    // at byte 5.
    if (buffer[1] == 0xFE && buffer[2] == 0x07 && buffer[3] == 0x01)
        extension = file_hint_mysql.extension;
    else if (buffer[1] == 0x01 && buffer[3] == 9 && buffer[2] >= 7 && buffer[2] <= 10 &&
             buffer[5] == 0)
        extension = "frm";
    else
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = extension;
    return 1;
}

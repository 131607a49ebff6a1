// file_fp7.cpp - FileMaker Pro 7 to 12 databases: "HBAM7" in the header, "HBAM" again at
// 525, the product name at 542.  The file is made of 4096-byte blocks.
#include "formats/file_fp7.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Matches a 20-byte signature, confirms it with a second marker deeper in the header, and picks
// the extension from the product name. The file check then trims the recovered size to whole
// blocks.
static const unsigned char fp7_header[20] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05,
                                             0x00, 0x02, 0x00, 0x02, 0xC0, 'H',  'B',  'A',  'M',  '7'};

void register_header_check_fp7(file_stat_t *file_stat) {
    register_header_check(0, fp7_header, sizeof(fp7_header), &header_check_fp7, file_stat);
}

int header_check_fp7(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // 560 bytes cover every read below, the last of which ends at 547.
    if (buffer_size < 560 || memcmp(buffer + 525, "HBAM", 4) != 0)
        return 0;
    // "Pro 12" at 542 gives "fp12"; any other text keeps the default extension.
    const bool pro12 = memcmp(buffer + 542, "Pro ", 4) == 0 && memcmp(buffer + 546, "12", 2) == 0;
    file_accept(file_recovery_new, pro12 ? "fp12" : file_hint_fp7.extension);
    file_recovery_new->min_filesize = 4096;
    file_recovery_new->file_check = &file_check_fp7;
    return 1;
}

void file_check_fp7(file_recovery_t *file_recovery) {
    // Rounds down: 10000 becomes 8192, and a size under 4096 becomes 0.
    file_recovery->file_size -= file_recovery->file_size % 4096;
}

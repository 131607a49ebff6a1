// file_xv.cpp - XV thumbnail images.
#include "formats/file_xv.h"

#include <cctype>

#include "formats/file_accept.h"

// Matches the seven-byte first line at offset 0 and accepts it if printable text follows. No size
// is set here.
static const unsigned char xv_header[7] = {'P', '7', ' ', '3', '3', '2', 0x0A};

int header_check_xv(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // Bytes 7 to 9 come right after the newline: "#XV" passes, a second newline there does not.
    if (buffer_size < 10 || !isprint(buffer[7]) || !isprint(buffer[8]) || !isprint(buffer[9]))
        return 0;
    return file_accept(file_recovery_new, "xv");
}

void register_header_check_xv(file_stat_t *file_stat) {
    register_header_check(0, xv_header, sizeof(xv_header), &header_check_xv, file_stat);
}

// file_ptf.cpp - Pro Tools sessions: the byte after the signature tells the version, "ptx"
// sessions (version 5) naming the program at 45.
#include "formats/file_ptf.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Recognises two generations of Pro Tools sessions that share an 18-byte signature; the byte
// behind it chooses the extension, and other values are refused.
static const unsigned char ptf_header[18] = {0x03, '0', '0', '1', '0', '1', '1', '1', '1',
                                             '0', '0', '1', '0', '1', '0', '1', '1', 0x00};

int header_check_ptf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // The program name fills bytes 45 to 53, so 54 are needed, and version 1 files must meet this
    // minimum too.
    if (buffer_size < 54)
        return 0;
    if (buffer[18] == 1)
        return file_accept(file_recovery_new, file_hint_ptf.extension);
    // Version 5 must also carry the name, compared without a terminating zero.
    if (buffer[18] == 5 && std::memcmp(buffer + 45, "Pro Tools", 9) == 0)
        return file_accept(file_recovery_new, "ptx");
    return 0;
}

void register_header_check_ptf(file_stat_t *file_stat) {
    register_header_check(0, ptf_header, sizeof(ptf_header), &header_check_ptf, file_stat);
}

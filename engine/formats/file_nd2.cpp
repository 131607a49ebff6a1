// file_nd2.cpp - NIS-Elements images: a signature chunk name at 16 and a version digit.
#include "formats/file_nd2.h"

#include "formats/file_accept.h"

// A file is accepted when the long signature text is followed directly by a decimal digit; nothing
// here gives its length.
static const char nd2_signature[] = "ND2 FILE SIGNATURE CHUNK NAME01!Ver";

int header_check_nd2(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // The 35 characters from 16 end at 50, so the digit is byte 51.
    if (buffer_size < 52 || buffer[51] < '0' || buffer[51] > '9')
        return 0;
    return file_accept(file_recovery_new, "nd2");
}

void register_header_check_nd2(file_stat_t *file_stat) {
    // The terminating zero is left out: it would have to match at 51, where the check wants a
    // digit.
    register_header_check(16, nd2_signature, sizeof(nd2_signature) - 1, &header_check_nd2, file_stat);
}

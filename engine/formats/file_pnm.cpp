// file_pnm.cpp - Netpbm pictures (PBM, PGM, PPM) whose magic is followed by a comment
// line.
#include "formats/file_pnm.h"

#include <cctype>

#include "formats/file_accept.h"

// Recognises Netpbm pictures by a five-byte magic and the start of the comment behind it. The
// registration ties six magics to three header checks, and each of these passes its own extension
// to one shared test. That test needs eight bytes and three printable characters at 5 to 7, so
// binary data that happens to match the magic is turned down. No size is worked out here.
static int pnm_accept(const unsigned char *buffer, const unsigned int buffer_size,
                      file_recovery_t *file_recovery_new, const char *extension) {
    if (buffer_size < 8 || !isprint(buffer[5]) || !isprint(buffer[6]) || !isprint(buffer[7]))
        return 0;
    return file_accept(file_recovery_new, extension);
}

int header_check_pbm(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    return pnm_accept(buffer, buffer_size, file_recovery_new, "pbm");
}

int header_check_pgm(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    return pnm_accept(buffer, buffer_size, file_recovery_new, "pgm");
}

int header_check_ppm(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    return pnm_accept(buffer, buffer_size, file_recovery_new, "ppm");
}

void register_header_check_pnm(file_stat_t *file_stat) {
    // The plain-text and the raw variant of a format share one check: P1 and P4 give pbm, P2 and
    // P5 pgm, P3 and P6 ppm.
    static const struct {
        const char *magic;
        header_check_t check;
    } forms[6] = {{"P1\n# ", &header_check_pbm}, {"P4\n# ", &header_check_pbm}, {"P2\n# ", &header_check_pgm},
                  {"P5\n# ", &header_check_pgm}, {"P3\n# ", &header_check_ppm}, {"P6\n# ", &header_check_ppm}};
    // The length 5 covers 'P', the digit, the newline, '#' and the space, and leaves out the
    // terminating zero.
    for (const auto &form : forms)
        register_header_check(0, form.magic, 5, form.check, file_stat);
}

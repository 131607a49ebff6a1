// file_ps.cpp - PostScript ("%!PS-Adobe-") and Encapsulated PostScript ("EPSF-" on the
// first line).  A PostScript document ends with its "%%EOF" comment line; an EPS file has
// no end of its own and runs to the next header found.
#include "formats/file_ps.h"

#include <cstring>

#include "carve/file_list.h"

static const unsigned char ps_header[11] = {'%', '!', 'P', 'S', '-', 'A', 'd', 'o', 'b', 'e', '-'};

void register_header_check_ps(file_stat_t *file_stat) {
    register_header_check(0, ps_header, sizeof(ps_header), &header_check_ps, file_stat);
}

int header_check_ps(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    for (unsigned int i = 11; i <= 19 && i + 5 <= buffer_size && buffer[i] != '\n'; i++) {
        if (memcmp(buffer + i, "EPSF-", 5) == 0) {
            reset_file_recovery(file_recovery_new);
            file_recovery_new->extension = "eps";
            return 1;
        }
    }
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_ps.extension;
    file_recovery_new->data_check = &data_check_ps;
    file_recovery_new->file_check = &file_check_ps;
    return 1;
}

data_check_t data_check_ps(const unsigned char *buffer, const unsigned int buffer_size,
                           file_recovery_t *file_recovery) {
    const unsigned int half = buffer_size / 2;
    if (buffer_size > 8) {
        // "%%EOF" ending in the newer block, at the start of a line: the prolog of some
        // producers holds the text inside a string, which does not end the document.
        for (unsigned int i = half >= 4 ? half - 4 : 0; i + 5 <= buffer_size; i++) {
            if (buffer[i] == '%' && memcmp(buffer + i, "%%EOF", 5) == 0 && i > 0 &&
                (buffer[i - 1] == '\n' || buffer[i - 1] == '\r')) {
                file_recovery->calculated_file_size = file_recovery->file_size + i + 5 - half;
                return DC_STOP;
            }
        }
    }
    file_recovery->calculated_file_size = file_recovery->file_size + half;
    return DC_CONTINUE;
}

void file_check_ps(file_recovery_t *file_recovery) {
    file_check_size(file_recovery);
    if (file_recovery->file_size > 0)
        file_allow_nl(file_recovery, NL_BARENL | NL_CRLF | NL_BARECR);
}

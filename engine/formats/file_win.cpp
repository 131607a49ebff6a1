// file_win.cpp - Opera preferences: a UTF-8 text that opens with its byte-order mark and
// "Opera Preferences version 2."; it ends at the first byte that is not text.
#include "formats/file_win.h"

#include <cstdlib>

#include "carve/file_list.h"
#include "core/common.h"
#include "formats/file_accept.h"
#include "formats/file_txt.h"

// Accepts on the opening text alone, then measures each new block by how much of it UTF2Lat can
// convert. A fully converted block extends the calculated size and carving goes on; a shorter
// result marks the end. file_check_size is installed to finish with that size.
static const unsigned char win_header[31] = {0xEF, 0xBB, 0xBF, 'O', 'p', 'e', 'r', 'a', ' ', 'P', 'r',
                                             'e',  'f',  'e',  'r', 'e', 'n', 'c', 'e', 's', ' ', 'v',
                                             'e',  'r',  's',  'i', 'o', 'n', ' ', '2', '.'};

void register_header_check_win(file_stat_t *file_stat) {
    register_header_check(0, win_header, sizeof(win_header), &header_check_win, file_stat);
}

int header_check_win(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_win.extension);
    file_recovery_new->data_check = &data_check_win;
    file_recovery_new->file_check = &file_check_size;
    return 1;
}

// A calculated size of zero marks the first call, as every call that continues leaves it nonzero.
data_check_t data_check_win(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const unsigned int half = buffer_size / 2;
    // The first block opens with the byte-order mark.
    const unsigned int skip = file_recovery->calculated_file_size == 0 ? 3 : 0;
    if (half <= skip)
        return DC_STOP;
    // UTF2Lat needs room for half - skip characters and a zero, which this covers.
    unsigned char *lower = static_cast<unsigned char *>(MALLOC(buffer_size + 16));
    const unsigned int n =
        static_cast<unsigned int>(UTF2Lat(lower, buffer + half + skip, static_cast<int>(half - skip)));
    // The converted text is thrown away; only the count of input bytes used matters.
    free(lower);
    if (n < half - skip) {
        // With file_size 0, skip 3 and n 200, the file ends at 203. Below 10 bytes the tail is
        // dropped and the size from the previous block stands.
        if (n >= 10)
            file_recovery->calculated_file_size = file_recovery->file_size + skip + n;
        return DC_STOP;
    }
    file_recovery->calculated_file_size = file_recovery->file_size + half;
    return DC_CONTINUE;
}

// file_ugc.h - what the Pro/ENGINEER text files (assemblies and drawings) share: printable
// text after the "#UGC:2" header, and the closing "#END_OF_UGC" followed by one byte.
#pragma once

#include "carve/filegen.h"

// True when bytes from up to (but not including) to are printable ASCII.
static inline bool ugc_printable(const unsigned char *buffer, const unsigned int from, const unsigned int to) {
    for (unsigned int i = from; i < to; i++)
        if (buffer[i] < 0x20 || buffer[i] > 0x7E)
            return false;
    return true;
}

static inline void file_check_ugc(file_recovery_t *file_recovery) {
    static const char footer[11] = {'#', 'E', 'N', 'D', '_', 'O', 'F', '_', 'U', 'G', 'C'};
    file_search_footer(file_recovery, footer, sizeof(footer), 1);
}

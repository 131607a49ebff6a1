// file_fob.cpp - Dynamics NAV object text exports: an object keyword, and a version tag
// ("NAVW" or "NAVNL") somewhere in the first block.  The file reaches at least that tag.
#include "formats/file_fob.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char *const fob_headers[] = {"Codeunit ", "Dataport ", "Form ", "MenuSuite ",
                                          "Report ", "Table ", "XMLport "};

void register_header_check_fob(file_stat_t *file_stat) {
    for (const char *header : fob_headers)
        register_header_check(0, header, static_cast<unsigned int>(strlen(header)), &header_check_fob, file_stat);
}

// The offset of the first occurrence of the tag in the buffer, or -1.
static int64_t fob_find(const unsigned char *buffer, const unsigned int buffer_size, const char *tag) {
    const void *hit = memmem(buffer, buffer_size, tag, strlen(tag));
    return hit != nullptr ? static_cast<const unsigned char *>(hit) - buffer : -1;
}

int header_check_fob(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    const int64_t navnl = fob_find(buffer, buffer_size, "NAVNL");
    const int64_t navw = fob_find(buffer, buffer_size, "NAVW");
    if (navnl < 0 && navw < 0)
        return 0;
    file_accept(file_recovery_new, file_hint_fob.extension);
    file_recovery_new->min_filesize = static_cast<uint64_t>(navnl > navw ? navnl : navw);
    return 1;
}

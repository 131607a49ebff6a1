// file_fos.cpp - Fallout 4 saves, told by their signature; a file holds at least 16 bytes.
#include "formats/file_fos.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char fos_header[] = "FO4_SAVEGAM";

void register_header_check_fos(file_stat_t *file_stat) {
    register_header_check(0, fos_header, 11, &header_check_fos, file_stat);
}

int header_check_fos(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                    file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_fos.extension);
    file_recovery_new->min_filesize = 16;
    return 1;
}

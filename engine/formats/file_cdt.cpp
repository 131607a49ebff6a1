// file_cdt.cpp - Concept Draw documents: libraries (cdl), drawings (cdd) and templates (cdt).
#include "formats/file_cdt.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// One signature at offset 12 serves three document kinds; the header check tells them apart by the
// file's first byte.
static const char cdt_header[] = "CONCEPT";

void register_header_check_cdt(file_stat_t *file_stat) {
    register_header_check(12, cdt_header, 7, &header_check_cdt, file_stat);
}

int header_check_cdt(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    (void)buffer_size;
    // Byte 0 lies ahead of the matched signature. Values other than 0xEE and 0xEF fall through to
    // the default extension.
    if (buffer[0] == 0xEE)
        return file_accept(file_recovery_new, "cdl");
    if (buffer[0] == 0xEF)
        return file_accept(file_recovery_new, "cdd");
    return file_accept(file_recovery_new, file_hint_cdt.extension);
}

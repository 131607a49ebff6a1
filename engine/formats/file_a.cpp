// file_a.cpp - ar archives; those whose first member is named "debian..." are Debian packages.
#include "formats/file_a.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char a_header[] = "!<arch>\n";

void register_header_check_a(file_stat_t *file_stat) {
    register_header_check(0, a_header, 8, &header_check_a, file_stat);
}

int header_check_a(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The first member header ends with 60 0A.
    if (buffer_size < 68 || buffer[66] != 0x60 || buffer[67] != 0x0A)
        return 0;
    if (memcmp(buffer, "!<arch>\ndebian", 14) == 0)
        return file_accept(file_recovery_new, "deb");
    return file_accept(file_recovery_new, file_hint_a.extension);
}

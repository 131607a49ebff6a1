// file_class.cpp - Java class files.
#include "formats/file_class.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Backs up the short magic with two plausibility tests, as Mach-O universal binaries begin with
// the same four bytes.
static const unsigned char class_header[] = {0xCA, 0xFE, 0xBA, 0xBE};

void register_header_check_class(file_stat_t *file_stat) {
    register_header_check(0, class_header, sizeof(class_header), &header_check_class, file_stat);
}

int header_check_class(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 10)
        return 0;
    const uint16_t major = fb_be16(buffer, 6);
    // Bytes 00 34 at 6 give major version 52, which passes. The count at 8 is only compared with
    // zero, so its byte order does not matter.
    if (major < 45 || major > 100 || fb_le16(buffer, 8) == 0)
        return 0;
    return file_accept(file_recovery_new, file_hint_class.extension);
}

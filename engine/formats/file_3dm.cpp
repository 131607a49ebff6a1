// file_3dm.cpp - Rhino / openNURBS models: the signature text, then blanks and the version
// number.
#include "formats/file_3dm.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts a model when the first non-blank byte after the signature is a digit. Registration
// matches the 24 characters without the terminating null, and the check scans on from there.
static const char header_3dm[] = "3D Geometry File Format ";

void register_header_check_3dm(file_stat_t *file_stat) {
    register_header_check(0, header_3dm, 24, &header_check_3dm, file_stat);
}

int header_check_3dm(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size <= 24)
        return 0;
    for (unsigned int i = 24; i < buffer_size; i++) {
        if (buffer[i] == ' ')
            continue;
        if (buffer[i] < '0' || buffer[i] > '9')
            return 0;
        return file_accept(file_recovery_new, file_hint_3dm.extension);
    }
    // Only blanks up to the buffer's end: no version was seen, so it is refused.
    return 0;
}

// file_stl.cpp - binary STL models: an 80-byte header text, a triangle count, 50 bytes per triangle.
#include "formats/file_stl.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char stl_header[6] = {'s', 'o', 'l', 'i', 'd', ' '};

// The text form shares the "solid " start and its own check of the same name; this one
// stays inside the unit.
static int header_check_stl(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 84)
        return 0;
    unsigned int i = 0;
    while (i <= 64 && buffer[i] != 0)
        i++;
    if (i > 64)
        return 0;
    for (unsigned int j = i + 1; j < 80; j++)
        if (buffer[j] != ' ')
            return 0;
    const uint64_t triangles = fb_le32(buffer, 80);
    return file_accept_size(file_recovery_new, file_hint_stl.extension, 84 + 50 * triangles);
}

void register_header_check_stl(file_stat_t *file_stat) {
    register_header_check(0, stl_header, sizeof(stl_header), &header_check_stl, file_stat);
}

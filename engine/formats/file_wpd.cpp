// file_wpd.cpp - WordPerfect documents (FF "WPC").  Documents of version 2.1 and later
// state their size; older ones and other WordPerfect files give their document area's
// offset as the least size.
#include "formats/file_wpd.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char wpd_header[4] = {0xFF, 'W', 'P', 'C'};

void register_header_check_wpd(file_stat_t *file_stat) {
    register_header_check(0, wpd_header, sizeof(wpd_header), &header_check_wpd, file_stat);
}

int header_check_wpd(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 24)
        return 0;
    const uint32_t area = fb_le32(buffer, 4);
    const unsigned char type = buffer[9];
    const unsigned char major = buffer[10];
    const unsigned char minor = buffer[11];
    if (type == 0x0A && major == 2 && minor != 0) {
        const uint32_t size = fb_le32(buffer, 20);
        if (area < 24 || size < area)
            return 0;
        return file_accept_size(file_recovery_new, file_hint_wpd.extension, size);
    }
    if ((type == 0x0A && (major == 2 || major == 0)) || (type == 0x2C && major >= 2 && major <= 4)) {
        if (area < 20)
            return 0;
        file_accept(file_recovery_new, file_hint_wpd.extension);
        file_recovery_new->min_filesize = area;
        return 1;
    }
    return 0;
}

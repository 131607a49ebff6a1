// file_steuer2014.cpp - Steuer 2014 and 2015 tax returns: the header holds its year code
// twice.
#include "formats/file_steuer2014.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Accepts a header whose two copies of the year code agree, and lets that code choose between two
// extensions.
static const unsigned char steuer_header[8] = {'R', '&', 'S', 0x1A, 0x11, 0x01, 0x01, 0x00};

void register_header_check_steuer(file_stat_t *file_stat) {
    register_header_check(0, steuer_header, sizeof(steuer_header), &header_check_steuer, file_stat);
}

int header_check_steuer(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                        const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The second copy of the code ends at byte 15.
    if (buffer_size < 16)
        return 0;
    const uint32_t year = fb_le32(buffer, 8);
    if (year != fb_le32(buffer, 12))
        return 0;
    // Codes up to 18 take the 2014 extension; 19 and above take the 2015 one.
    return file_accept(file_recovery_new, year <= 18 ? file_hint_steuer2014.extension : "steuer2015");
}

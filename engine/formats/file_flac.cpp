// file_flac.cpp - FLAC audio: "fLaC", then the header of the first metadata block (its
// last-block flag, its type, its 24-bit big-endian length).  The stream has no end of its
// own: it runs to the next header found or to the format's maximum size.
#include "formats/file_flac.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char flac_header[5] = {'f', 'L', 'a', 'C', 0x00};
static const unsigned char flac_header_last[5] = {'f', 'L', 'a', 'C', 0x80};

void register_header_check_flac(file_stat_t *file_stat) {
    register_header_check(0, flac_header, sizeof(flac_header), &header_check_flac, file_stat);
    register_header_check(0, flac_header_last, sizeof(flac_header_last), &header_check_flac, file_stat);
}

int header_check_flac(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                      const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 8)
        return 0;
    const uint64_t length = (static_cast<uint64_t>(buffer[5]) << 16) | (static_cast<uint64_t>(buffer[6]) << 8) |
                            buffer[7];
    file_accept(file_recovery_new, file_hint_flac.extension);
    file_recovery_new->min_filesize = length + 4;
    file_recovery_new->file_check = &file_check_flac;
    return 1;
}

void file_check_flac(file_recovery_t *) {}

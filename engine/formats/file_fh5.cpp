// file_fh5.cpp - FreeHand 5 drawings: the header gives the data length (big-endian at 8).
#include "formats/file_fh5.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

namespace {

// Matches eight bytes at offset 0, then reads the length that follows them. The header check
// stores that length in calculated_file_size and installs file_check_fh5, which later compares it
// with the size actually recovered.
const unsigned char fh5_header[8] = {'A', 'G', 'D', '1', 0xBE, 0xB8, 0xBB, 0xCE};
const unsigned int FH5_DATALEN = 8;
// What may follow the data and still belong to the file.
const unsigned int FH5_TAIL = 4096;

} // namespace

void register_header_check_fh5(file_stat_t *file_stat) {
    register_header_check(0, fh5_header, sizeof(fh5_header), &header_check_fh5, file_stat);
}

int header_check_fh5(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < FH5_DATALEN + 4)
        return 0;
    const uint32_t datalen = fb_be32(buffer, FH5_DATALEN);
    // A length under 12 would end the file before its own length field does (8 + 4).
    if (datalen < 12)
        return 0;
    file_accept(file_recovery_new, file_hint_fh5.extension);
    file_recovery_new->min_filesize = 4096;
    file_recovery_new->calculated_file_size = datalen;
    file_recovery_new->file_check = &file_check_fh5;
    return 1;
}

void file_check_fh5(file_recovery_t *file_recovery) {
    // With a stored length of 10000, a file of 9000 bytes gets size 0, one of 12000 is kept as it
    // is, and one of 20000 is cut to 14096.
    if (file_recovery->file_size < file_recovery->calculated_file_size)
        file_recovery->file_size = 0;
    else if (file_recovery->file_size > file_recovery->calculated_file_size + FH5_TAIL)
        file_recovery->file_size = file_recovery->calculated_file_size + FH5_TAIL;
}

// file_bin.cpp - ticket files ("Ticket.bin"): 07 00 07 09 "TaTickets" at 6, the file's
// size at 2.
#include "formats/file_bin.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Finds tickets by a signature at offset 6 and takes their size from the little-endian field in
// front of it.
static const unsigned char header_ticket[13] = {0x07, 0x00, 0x07, 0x09, 'T', 'a', 'T',
                                                'i',  'c',  'k',  'e',  't',  's'};

static int header_check_bin(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The signature ends at 6 + 13 = 19, which also covers the size field at 2 to 5.
    if (buffer_size < 19)
        return 0;
    const uint32_t size = fb_le32(buffer, 2);
    // Sizes up to 64 are refused, which agrees with the minimum of 65 set below.
    if (size <= 64)
        return 0;
    file_accept_size(file_recovery_new, "Ticket.bin", size);
    file_recovery_new->min_filesize = 65;
    return 1;
}

void register_header_check_bin(file_stat_t *file_stat) {
    register_header_check(6, header_ticket, sizeof(header_ticket), &header_check_bin, file_stat);
}

// file_cow.cpp - QEMU copy-on-write images, versions 1 to 3: the minimum size reaches the
// furthest table or backing-file name the header points to.
#include "formats/file_cow.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Tells the versions apart by the number at the end of each eight-byte signature, and gives the
// accepted image a lower bound for its size, not an end. Version 1 has a check of its own because
// its table offset sits elsewhere in the header; versions 2 and 3 share the other. Each check
// tests the buffer's length before reading, and fills the new record after file_accept.
static const unsigned char cow1_header[] = {'Q', 'F', 'I', 0xFB, 0x00, 0x00, 0x00, 0x01};
static const unsigned char cow2_header[] = {'Q', 'F', 'I', 0xFB, 0x00, 0x00, 0x00, 0x02};
static const unsigned char cow3_header[] = {'Q', 'F', 'I', 0xFB, 0x00, 0x00, 0x00, 0x03};

static int header_check_cow1(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The table offset takes bytes 38 to 45, so 46 bytes must be there.
    if (buffer_size < 46)
        return 0;
    const uint64_t backing = fb_be64(buffer, 8);
    const uint64_t table = fb_be64(buffer, 38);
    file_accept(file_recovery_new, file_hint_cow.extension);
    // With a backing name at 0x200 and a table at 0x1000, the floor is 0x1000.
    file_recovery_new->min_filesize = backing > table ? backing : table;
    file_recovery_new->time = static_cast<int32_t>(fb_be32(buffer, 20));
    return 1;
}

static int header_check_cow2(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The last offset read takes bytes 64 to 71.
    if (buffer_size < 72)
        return 0;
    const uint64_t backing = fb_be64(buffer, 8);
    const uint64_t at40 = fb_be64(buffer, 40);
    const uint64_t at48 = fb_be64(buffer, 48);
    const uint64_t at64 = fb_be64(buffer, 64);
    file_accept(file_recovery_new, file_hint_cow.extension);
    if (at40 > backing)
        file_recovery_new->min_filesize = at40;
    else if (at48 > backing)
        file_recovery_new->min_filesize = at48;
    else if (at64 >= backing)
        file_recovery_new->min_filesize = at64;
    else
        file_recovery_new->min_filesize = backing;
    return 1;
}

void register_header_check_cow(file_stat_t *file_stat) {
    register_header_check(0, cow1_header, sizeof(cow1_header), &header_check_cow1, file_stat);
    register_header_check(0, cow2_header, sizeof(cow2_header), &header_check_cow2, file_stat);
    register_header_check(0, cow3_header, sizeof(cow3_header), &header_check_cow2, file_stat);
}

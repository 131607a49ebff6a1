// file_ab.cpp - Mac address books: records of "LJ", a type byte, a zero and a big-endian
// length; the first record is the header.
#include "formats/file_ab.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "formats/file_records.h"

static const char header_ab[2] = {'L', 'J'};

static data_check_t addressbook_record(const unsigned char *record, file_recovery_t *file_recovery) {
    if (record[0] != 'L' || record[1] != 'J' || record[3] != 0)
        return DC_STOP;
    const uint32_t length = fb_be32(record, 4);
    if (length < 8)
        return DC_STOP;
    return fr_advance(file_recovery, length);
}

static data_check_t data_check_addressbook(const unsigned char *buffer, const unsigned int buffer_size,
                                           file_recovery_t *file_recovery) {
    return fr_walk_records(buffer, buffer_size, file_recovery, 8, &addressbook_record);
}

static int header_check_addressbook(const unsigned char *buffer, const unsigned int buffer_size,
                                    const unsigned int, const file_recovery_t *,
                                    file_recovery_t *file_recovery_new) {
    // "LJ" meets random data often: one byte test at a time.
    if (buffer_size < 8 || buffer[3] != 0 || (buffer[2] & ~0x10) != 0x0A)
        return 0;
    const uint32_t length = fb_be32(buffer, 4);
    if (length < 8)
        return 0;
    file_accept(file_recovery_new, file_hint_addressbook.extension);
    fr_start_walk(file_recovery_new, length, 8, &data_check_addressbook, &fr_file_check_whole);
    return 1;
}

void register_header_check_addressbook(file_stat_t *file_stat) {
    register_header_check(0, header_ab, sizeof(header_ab), &header_check_addressbook, file_stat);
}

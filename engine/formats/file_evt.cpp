// file_evt.cpp - Windows event logs: a 48-byte header, then records that each start with
// their length and a signature ("LfLe", or the end-of-file record's 11 11 11 11...).  The
// file ends where no record stands.
#include "formats/file_evt.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Follows a log from record to record, with calculated_file_size as the position of the next one.
// The header check starts it at 48, just past the header, and data_check_evt adds each record's
// length until the length or signature fails.
static const unsigned char evt_header[8] = {0x30, 0x00, 0x00, 0x00, 'L', 'f', 'L', 'e'};

void register_header_check_evt(file_stat_t *file_stat) {
    register_header_check(0, evt_header, sizeof(evt_header), &header_check_evt, file_stat);
}

int header_check_evt(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The first record's length must already be at least 8, the size of the length and signature
    // fields.
    if (buffer_size < 52 || fb_le32(buffer, 48) <= 7)
        return 0;
    file_accept(file_recovery_new, file_hint_evt.extension);
    if (file_recovery_new->blocksize >= 8) {
        file_recovery_new->data_check = &data_check_evt;
        file_recovery_new->file_check = &file_check_size;
        file_recovery_new->calculated_file_size = 48;
    }
    return 1;
}

static int evt_record_signature(const unsigned char *p) {
    if (memcmp(p, "LfLe", 4) == 0)
        return 1;
    // Four equal bytes pass, so 22 22 22 22 is taken as well as 11 11 11 11, but 11 22 33 44 is
    // not.
    return (p[0] == 0x11 || p[0] == 0x22 || p[0] == 0x33 || p[0] == 0x44) && p[1] == p[0] && p[2] == p[0] &&
           p[3] == p[0];
}

data_check_t data_check_evt(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    while (file_recovery->calculated_file_size + half >= file_recovery->file_size &&
           file_recovery->calculated_file_size + 8 < file_recovery->file_size + half) {
        const uint64_t p = file_recovery->calculated_file_size;
        // Turns a file position into a buffer index: with 512-byte blocks and file_size 0, the
        // record at 48 is read at 560.
        const uint64_t i = p + half - file_recovery->file_size;
        const uint32_t length = fb_le32(buffer, i);
        // Stopping before the addition leaves calculated_file_size at the end of the last good
        // record.
        if (length < 8 || !evt_record_signature(buffer + i + 4))
            return DC_STOP;
        file_recovery->calculated_file_size = p + length;
    }
    return DC_CONTINUE;
}

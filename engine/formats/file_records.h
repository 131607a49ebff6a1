// file_records.h - the data check of formats made of records that each announce their own
// length: the file offset of the next record is kept in calculated_file_size and moved on
// while the record's header lies in the window.
#pragma once

#include <cstdint>

#include "carve/filegen.h"
#include "formats/file_bytes.h"

// Examines the header at record (the record at file offset file_recovery->calculated_file_size)
// and either moves calculated_file_size past the record and answers DC_CONTINUE, or answers
// DC_STOP (the file ends at calculated_file_size as the callback left it).
typedef data_check_t (*fr_record_fn)(const unsigned char *record, file_recovery_t *file_recovery);

// Walks the records whose header_size bytes lie wholly in the window, up to its last byte
// (a header that ends with the block is seen before the file may end there).  A record
// that does not move the walk forward ends the file at its start.  offset_ok keeps the
// start of the last record examined: every record before it is whole.
static inline data_check_t fr_walk_records(const unsigned char *buffer, const unsigned int buffer_size,
                                           file_recovery_t *file_recovery, const unsigned int header_size,
                                           const fr_record_fn examine) {
    const uint64_t half = buffer_size / 2;
    const uint64_t window_end = file_recovery->file_size + half;
    while (file_recovery->calculated_file_size + half >= file_recovery->file_size) {
        const uint64_t p = file_recovery->calculated_file_size;
        if (p + header_size > window_end)
            break;
        file_recovery->offset_ok = p;
        const data_check_t res = examine(buffer + (p + half - file_recovery->file_size), file_recovery);
        if (res != DC_CONTINUE)
            return res;
        if (file_recovery->calculated_file_size <= p) {
            file_recovery->calculated_file_size = p;
            return DC_STOP;
        }
    }
    return DC_CONTINUE;
}

// Moves the walk past a record of length bytes; a length that does not move it forward, or
// moves it beyond what a disk holds, ends the file at the record.
static inline data_check_t fr_advance(file_recovery_t *file_recovery, const uint64_t length) {
    const uint64_t next = fb_next(file_recovery->calculated_file_size, length);
    if (next == 0)
        return DC_STOP;
    file_recovery->calculated_file_size = next;
    return DC_CONTINUE;
}

// Starts the walk of a file just accepted at its first record: installs the data check and
// the file check when a block can hold a whole record header.
static inline void fr_start_walk(file_recovery_t *file_recovery_new, const uint64_t first_record,
                                 const unsigned int header_size, const data_check_fn_t data_check,
                                 const file_check_fn_t file_check) {
    file_recovery_new->calculated_file_size = first_record;
    if (file_recovery_new->blocksize >= header_size) {
        file_recovery_new->data_check = data_check;
        file_recovery_new->file_check = file_check;
    }
}

// The file check of a walk: the file ends after its last record.  When the search ended
// the file before that record's end (the next file found, the disk's end), the record is
// not whole, and the file ends at the last whole one, where that record starts; bytes that
// announced a length beyond what was carved are no record of the file.
static inline void fr_file_check_whole(file_recovery_t *file_recovery) {
    if (file_recovery->file_size >= file_recovery->calculated_file_size)
        file_recovery->file_size = file_recovery->calculated_file_size;
    else
        file_recovery->file_size =
            file_recovery->offset_ok <= file_recovery->file_size ? file_recovery->offset_ok : 0;
}

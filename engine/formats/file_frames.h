// file_frames.h - the data check of streams made of records of one fixed size: the record
// at calculated_file_size is tested once its first bytes lie in the window, and the walk
// stops at the first record that fails.
#pragma once

#include <cstdint>

#include "carve/filegen.h"

// Tests the records whose first `head` bytes have arrived (calculated_file_size holds the
// offset of the next one); DC_STOP at the first whose start fails good(), leaving
// calculated_file_size at it.
static inline data_check_t data_check_frames(const unsigned char *buffer, const unsigned int buffer_size,
                                             file_recovery_t *file_recovery, const uint64_t head,
                                             const uint64_t step, int (*good)(const unsigned char *start)) {
    const uint64_t half = buffer_size / 2;
    while (file_recovery->calculated_file_size + half >= file_recovery->file_size &&
           file_recovery->calculated_file_size + head < file_recovery->file_size + half) {
        const uint64_t i = file_recovery->calculated_file_size + half - file_recovery->file_size;
        if (!good(buffer + i))
            return DC_STOP;
        file_recovery->calculated_file_size += step;
    }
    return DC_CONTINUE;
}

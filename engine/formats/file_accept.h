// file_accept.h - the common ends of a header check that accepts: the new file's record
// cleared and given its extension, and, for formats whose header announces the file's
// size, the size callbacks that end and cut the file there.
#pragma once

#include <cstdint>

#include "carve/filegen.h"

static inline int file_accept(file_recovery_t *file_recovery_new, const char *extension) {
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = extension;
    return 1;
}

static inline int file_accept_size(file_recovery_t *file_recovery_new, const char *extension, const uint64_t size) {
    file_accept(file_recovery_new, extension);
    file_recovery_new->calculated_file_size = size;
    file_recovery_new->data_check = &data_check_size;
    file_recovery_new->file_check = &file_check_size;
    return 1;
}

// Whether the file in progress is of the format of hint and its size reaches past the
// block being looked at: a whole volume being carved, over which the headers of its own
// structures (superblock copies, folder blocks) must not end it.
static inline bool file_in_progress_covers(const file_recovery_t *file_recovery, const file_hint_t *hint) {
    return file_recovery != nullptr && file_recovery->file_stat != nullptr &&
           file_recovery->file_stat->file_hint == hint &&
           file_recovery->file_size < file_recovery->calculated_file_size;
}

// Defines a header check that accepts every candidate whose signature matched, with the
// given extension; the file check, when given, finds the file's end in the finished file (a
// footer, a walk of its records), and a file shorter than min_size is rejected.
#define FILE_SIGNATURE_CHECKED_BY(name, extension_text, min_size, check)                           \
    int name(const unsigned char *buffer, const unsigned int buffer_size,                         \
             const unsigned int safe_header_only, const file_recovery_t *file_recovery,           \
             file_recovery_t *file_recovery_new) {                                                \
        (void)buffer;                                                                             \
        (void)buffer_size;                                                                        \
        (void)safe_header_only;                                                                   \
        (void)file_recovery;                                                                      \
        file_accept(file_recovery_new, extension_text);                                           \
        file_recovery_new->min_filesize = min_size;                                               \
        file_recovery_new->file_check = check;                                                    \
        return 1;                                                                                 \
    }

// Formats told by their signature alone.
#define FILE_SIGNATURE_ONLY_CHECK(name, extension_text) FILE_SIGNATURE_CHECKED_BY(name, extension_text, 0, nullptr)

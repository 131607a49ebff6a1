// written_refuted.cpp - the written file read back for its structure's end and its clock.
#include "browse/written_refuted.h"

#include <cinttypes>
#include <cstdio>

#include "browse/dir.h"
#include "evidence/own_clock.h"
#include "evidence/structure_end.h"
#include "winapi.h"

namespace {

// The context is a pointer to the caller's int descriptor, so that int must outlive the reader
// built on it.
size_t read_descriptor(void *context, const uint64_t offset, unsigned char *buffer, const size_t length) {
    return vtmv_pread_all(*static_cast<const int *>(context), buffer, length, offset);
}

} // namespace

bool written_file_refuted(const char *name, const char *root, const char *local, const uint64_t size,
                          const int64_t entry_written, not_whole_reason *reason, std::string *why) {
    // Avoids opening a file that neither test could judge: the clock test needs both a known entry
    // time and a name whose format carries one.
    if (!structure_kind_known(name) && (entry_written <= 0 || !own_clock_known(name)))
        return false;
    int fd = open_local_read(root, local);
    if (fd < 0)
        return false;
    const structure_reader reader{&fd, read_descriptor};
    bool refuted = false;
    // The structure's end is tried first; the clock is consulted only when it refutes nothing, so
    // one reason is reported.
    if (structure_ends_before(name, reader, size, why)) {
        *reason = NOT_WHOLE_ENDS_BEFORE;
        refuted = true;
    } else if (entry_written > 0) {
        const int64_t own = own_time_of(name, reader, size);
        // An own time earlier than the entry's, or later by exactly the slack, refutes nothing.
        if (own != OWN_TIME_NONE && own > entry_written + OWN_TIME_SLACK) {
            *reason = NOT_WHOLE_MADE_AFTER;
            char text[96];
            // Whole hours, rounded down: 7300 seconds later reads as 2.
            snprintf(text, sizeof(text), "%" PRId64 " hours after its entry was last written",
                     (own - entry_written) / 3600);
            *why = text;
            refuted = true;
        }
    }
    _close(fd);
    return refuted;
}

// file_exs.cpp - Apple Logic sampler instruments: a fixed header, "TBOS" at 16 and the
// instrument's name at 20.
#include "formats/file_exs.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Candidates are picked by the eight bytes registered for offset 0, then confirmed by a second tag
// at 16. Acceptance also hooks the rename, which reads the recorded start back to find the name.
static const unsigned char exs_header[8] = {0x01, 0x01, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00};

void register_header_check_exs(file_stat_t *file_stat) {
    register_header_check(0, exs_header, sizeof(exs_header), &header_check_exs, file_stat);
}

int header_check_exs(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The size test comes first, so that bytes 16 to 19 are compared only when the buffer holds
    // them.
    if (buffer_size < 20 || memcmp(buffer + 16, "TBOS", 4) != 0)
        return 0;
    file_accept(file_recovery_new, file_hint_exs.extension);
    file_recovery_new->file_rename = &file_rename_exs;
    return 1;
}

void file_rename_exs(file_recovery_t *file_recovery) {
    unsigned char buffer[512];
    const size_t read = file_read_recorded(file_recovery, buffer, sizeof(buffer));
    if (read == 0)
        return;
    // Passes the count read, not 512: the array is uninitialised beyond it.
    file_rename(file_recovery, buffer, static_cast<int>(read), 20, "exs", 0);
}

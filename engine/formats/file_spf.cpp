// file_spf.cpp - ShadowProtect backups: the file ends with a 512-byte unit that holds a few
// bytes at its start and zeros after them.
#include "formats/file_spf.h"

#include <cstdio>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts a candidate on its signature alone, with no length known, and leaves the end to
// file_check_spf, which scans the recorded file from its start for the closing unit.
static const unsigned char spf_header[12] = {'S', 'P', 'F', 'I', 0x00, 0x02, 0x00, 0x00, 'A', 0x00, 0x00, 0x00};

void register_header_check_spf(file_stat_t *file_stat) {
    register_header_check(0, spf_header, sizeof(spf_header), &header_check_spf, file_stat);
}

int header_check_spf(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_spf.extension);
    file_recovery_new->file_check = &file_check_spf;
    return 1;
}

static bool spf_is_last_unit(const unsigned char *unit) {
    for (unsigned int i = 8; i < 512; i++)
        if (unit[i] != 0)
            return false;
    // A unit of nothing but zeros is not the end, so the scan passes over it.
    for (unsigned int i = 0; i < 8; i++)
        if (unit[i] != 0)
            return true;
    return false;
}

void file_check_spf(file_recovery_t *file_recovery) {
    static unsigned char chunk[16384];
    // Cleared first, so that each early return leaves the file rejected.
    file_recovery->file_size = 0;
    if (my_fseek(file_recovery->handle, 0, SEEK_SET) < 0)
        return;
    uint64_t size = 0;
    while (true) {
        const size_t got = fread(chunk, 1, sizeof(chunk), file_recovery->handle);
        // Less than one unit left means that no closing unit was found.
        if (got < 512)
            return;
        for (size_t unit = 0; unit + 512 <= got; unit += 512) {
            // Counted before the test so that the closing unit is included: a match in the third
            // unit gives 1536.
            size += 512;
            if (spf_is_last_unit(chunk + unit)) {
                file_recovery->file_size = size;
                return;
            }
        }
    }
}

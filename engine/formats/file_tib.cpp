// file_tib.cpp - Acronis True Image backups.  Second-generation images end with a 512-byte
// unit whose last seven bytes are the header's seven bytes reversed.
#include "formats/file_tib.h"

#include <cstdio>
#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Recognises both generations by signature, but only the second gets an end search. While blocks
// arrive, data_check_tib2 steps through the file in 512-byte units, with calculated_file_size as
// its position, until a unit closes with the footer. file_check_tib2 then starts from that
// position and settles the final size.
static const unsigned char tib_header[4] = {0xB4, 'n', 'h', 'D'};
static const unsigned char tib2_header[7] = {0xCE, 0x24, 0xB9, 0xA2, 0x20, 0x00, 0x00};
static const unsigned char tib2_footer[7] = {0x00, 0x00, 0x20, 0xA2, 0xB9, 0x24, 0xCE};
static const unsigned int tib2_unit = 512;

void register_header_check_tib(file_stat_t *file_stat) {
    register_header_check(0, tib_header, sizeof(tib_header), &header_check_tib, file_stat);
    register_header_check(0, tib2_header, sizeof(tib2_header), &header_check_tib2, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_tib, file_hint_tib.extension)

int header_check_tib2(const unsigned char *, const unsigned int, const unsigned int,
                      const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_tib.extension);
    // With smaller blocks neither check is installed, and the file is accepted on its signature
    // alone.
    if (file_recovery_new->blocksize >= tib2_unit) {
        file_recovery_new->data_check = &data_check_tib2;
        file_recovery_new->file_check = &file_check_tib2;
    }
    return 1;
}

data_check_t data_check_tib2(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    // buffer[0] lies at file offset file_size - half (before the file on the first call).
    while (true) {
        const uint64_t start = file_recovery->calculated_file_size;
        const uint64_t end = start + tib2_unit;
        // The unit must lie wholly inside the window, which spans half a buffer on either side of
        // file_size. With an 8192-byte buffer and file_size 0, the units ending at 512 to 4096 are
        // tested; the next would end at 4608 and waits for another call.
        if (start + half < file_recovery->file_size || end > file_recovery->file_size + half)
            return DC_CONTINUE;
        file_recovery->calculated_file_size = end;
        // Turns a file offset into a buffer index: with half 4096 and file_size 0, the footer of
        // the first unit is sought at 512 + 4096 - 7 = 4601.
        const uint64_t at = end + half - file_recovery->file_size - sizeof(tib2_footer);
        if (memcmp(buffer + at, tib2_footer, sizeof(tib2_footer)) == 0)
            return DC_STOP;
    }
}

static int tib2_read_unit(FILE *handle, const uint64_t offset, unsigned char *unit) {
    return my_fseek(handle, static_cast<int64_t>(offset), SEEK_SET) >= 0 &&
           fread(unit, tib2_unit, 1, handle) == 1;
}

void file_check_tib2(file_recovery_t *file_recovery) {
    unsigned char unit[tib2_unit];
    file_recovery->file_size = file_recovery->calculated_file_size;
    if (file_recovery->file_size < tib2_unit ||
        !tib2_read_unit(file_recovery->handle, file_recovery->file_size - tib2_unit, unit)) {
        file_recovery->file_size = 0;
        return;
    }
    if (memcmp(unit + tib2_unit - sizeof(tib2_footer), tib2_footer, sizeof(tib2_footer)) == 0)
        return;
    // Without a footer, trailing units of zeros are dropped by stepping back: if the last nonzero
    // byte lies in the unit at 1024, the size becomes 1536.
    for (uint64_t offset = file_recovery->file_size - tib2_unit; offset > 0; offset -= tib2_unit) {
        if (!tib2_read_unit(file_recovery->handle, offset, unit)) {
            file_recovery->file_size = 0;
            return;
        }
        for (unsigned int i = 0; i < tib2_unit; i++) {
            if (unit[i] != 0) {
                file_recovery->file_size = offset + tib2_unit;
                return;
            }
        }
        // offset is unsigned, so subtracting 512 from less would wrap and keep the loop going.
        if (offset < tib2_unit)
            break;
    }
}

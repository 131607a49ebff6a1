// file_gif.cpp - GIF pictures: a screen descriptor and optional colour table, then image
// and extension blocks made of sub-blocks, up to the 3B trailer.
#include "formats/file_gif.h"

#include <cstring>

static const unsigned char gif87a[6] = {'G', 'I', 'F', '8', '7', 'a'};
static const unsigned char gif89a[6] = {'G', 'I', 'F', '8', '9', 'a'};

// Bytes of the colour table announced by a flags byte (bit 7: present, bits 0-2: size).
static uint64_t gif_colour_table(const unsigned char flags) {
    return (flags & 0x80) != 0 ? 3ULL << ((flags & 0x07) + 1) : 0;
}

int header_check_gif(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 13)
        return 0;
    const uint64_t pos = 13 + gif_colour_table(buffer[10]);
    if (pos < buffer_size && buffer[pos] != 0x2C && buffer[pos] != 0x21)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = "gif";
    file_recovery_new->min_filesize = 42;
    if (file_recovery_new->blocksize > 1) {
        file_recovery_new->calculated_file_size = pos;
        file_recovery_new->data_check = &data_check_gif;
        file_recovery_new->file_check = &file_check_gif;
    }
    return 1;
}

data_check_t data_check_gif(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    file_recovery->data_check = &data_check_gif;
    uint64_t p = file_recovery->calculated_file_size;
    // The block's introducer is read wherever it lies in the window, its last byte too: a
    // file may end there (its trailer), and no later block would come to read it.
    if (p + half < file_recovery->file_size || p >= file_recovery->file_size + half)
        return DC_CONTINUE;
    const uint64_t i = p + half - file_recovery->file_size;
    switch (buffer[i]) {
    case 0x2C:
        // The image descriptor's flags, ten bytes on, must be in the window.
        if (p + 9 >= file_recovery->file_size + half)
            return DC_CONTINUE;
        p += 11 + gif_colour_table(buffer[i + 9]);
        break;
    case 0x21:
        p += 2;
        break;
    case 0x3B:
        file_recovery->calculated_file_size = p + 1;
        return DC_STOP;
    default:
        return DC_ERROR;
    }
    file_recovery->calculated_file_size = p;
    file_recovery->data_check = &data_check_gif2;
    return data_check_gif2(buffer, buffer_size, file_recovery);
}

data_check_t data_check_gif2(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    while (file_recovery->calculated_file_size + half >= file_recovery->file_size &&
           file_recovery->calculated_file_size < file_recovery->file_size + half) {
        const uint64_t p = file_recovery->calculated_file_size;
        const unsigned int length = buffer[p + half - file_recovery->file_size];
        file_recovery->calculated_file_size = p + length + 1;
        if (length == 0)
            return data_check_gif(buffer, buffer_size, file_recovery);
    }
    return DC_CONTINUE;
}

void file_check_gif(file_recovery_t *file_recovery) {
    unsigned char end[2];
    if (file_recovery->handle == nullptr || file_recovery->calculated_file_size < 2 ||
        my_fseek(file_recovery->handle, static_cast<int64_t>(file_recovery->calculated_file_size - 2), SEEK_SET) < 0 ||
        fread(end, sizeof(end), 1, file_recovery->handle) != 1 || end[0] != 0x00 || end[1] != 0x3B) {
        file_recovery->file_size = 0;
        return;
    }
    file_recovery->file_size = file_recovery->calculated_file_size;
}

void register_header_check_gif(file_stat_t *file_stat) {
    register_header_check(0, gif87a, sizeof(gif87a), &header_check_gif, file_stat);
    register_header_check(0, gif89a, sizeof(gif89a), &header_check_gif, file_stat);
}

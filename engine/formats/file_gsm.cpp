// file_gsm.cpp - raw GSM 06.10 speech: 33-byte frames, each starting with a byte from D0 to
// DF.  A header block must hold at least three such frames.
#include "formats/file_gsm.h"

#include "carve/file_list.h"
#include "formats/file_frames.h"

// Sixteen one-byte signatures lead to one header check, which tests the frame starts in the first
// block. On acceptance it installs data_check_gsm, so the data that follows goes through the same
// frame test.
#define GSM_FRAME 33

void register_header_check_gsm(file_stat_t *file_stat) {
    // Static storage keeps the addresses registered below valid after this function returns.
    static unsigned char gsm_header[16];
    for (unsigned int k = 0; k < 16; k++) {
        gsm_header[k] = static_cast<unsigned char>(0xD0 + k);
        register_header_check(0, &gsm_header[k], 1, &header_check_gsm, file_stat);
    }
}

static int gsm_frame_start(const unsigned char *p) { return (p[0] & 0xF0) == 0xD0; }

int header_check_gsm(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    unsigned int frames = 0;
    // Only a frame's first byte must lie within both limits: starts at 0, 33 and 66 make three
    // frames from 67 bytes on.
    for (uint64_t i = 0; i < file_recovery_new->blocksize && i < buffer_size; i += GSM_FRAME, frames++)
        if (!gsm_frame_start(buffer + i))
            return 0;
    if (frames < 3)
        return 0;
    // Inside a GSM recovery, matching frames are reported through header_ignored and start no new
    // file.
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_gsm) {
        header_ignored(file_recovery_new);
        return 0;
    }
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_gsm.extension;
    file_recovery_new->min_filesize = GSM_FRAME;
    file_recovery_new->calculated_file_size = 0;
    file_recovery_new->data_check = &data_check_gsm;
    file_recovery_new->file_check = &file_check_size;
    return 1;
}

data_check_t data_check_gsm(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    return data_check_frames(buffer, buffer_size, file_recovery, GSM_FRAME, GSM_FRAME, &gsm_frame_start);
}

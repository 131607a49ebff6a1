// file_amr.cpp - AMR speech: "#!AMR" 0A, then frames whose first byte gives the mode and so
// the frame's length.
#include "formats/file_amr.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_records.h"

static const char header_amr[6] = {'#', '!', 'A', 'M', 'R', 0x0A};

// Frame lengths, header byte included, by frame type (the header byte's bits 3 to 6): the
// eight speech modes, comfort noise (8) and no data (15).  Types 9 to 14 are not used in
// AMR files (0: no frame).
static const unsigned int amr_frame_length[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};

static data_check_t amr_frame(const unsigned char *frame, file_recovery_t *file_recovery) {
    const unsigned char f = frame[0];
    if ((f & 0x83) != 0)
        return DC_STOP;
    if (f == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 0)
        return DC_STOP;
    // A byte of an unused frame type is past the file's last frame.
    const unsigned int length = amr_frame_length[(f >> 3) & 15];
    if (length == 0)
        return DC_STOP;
    return fr_advance(file_recovery, length);
}

static data_check_t data_check_amr(const unsigned char *buffer, const unsigned int buffer_size,
                                   file_recovery_t *file_recovery) {
    return fr_walk_records(buffer, buffer_size, file_recovery, 4, &amr_frame);
}

static int header_check_amr(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 10 || (buffer[6] & 0x83) != 0 ||
        (buffer[6] == 0 && buffer[7] == 0 && buffer[8] == 0 && buffer[9] == 0) ||
        amr_frame_length[(buffer[6] >> 3) & 15] == 0)
        return 0;
    file_accept(file_recovery_new, file_hint_amr.extension);
    fr_start_walk(file_recovery_new, 6, 4, &data_check_amr, &fr_file_check_whole);
    return 1;
}

void register_header_check_amr(file_stat_t *file_stat) {
    register_header_check(0, header_amr, sizeof(header_amr), &header_check_amr, file_stat);
}

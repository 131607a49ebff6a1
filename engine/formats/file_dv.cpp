// file_dv.cpp - DIF digital video.  Every frame starts with the header block 1F 07 00, two
// bytes, 78 78 78; bit 7 of byte 3 tells the 625-line system (PAL, 144000-byte frames) from
// the 525-line one (NTSC, 120000-byte frames).  A frame is a run of 80-byte DIF blocks whose
// byte 1 carries the sequence bits in its low four bits.
#include "formats/file_dv.h"

#include <cstring>
#include <vector>

#include "carve/file_list.h"
#include "formats/file_frames.h"

static const unsigned char dv_header[3] = {0x1F, 0x07, 0x00};

#define DV_PAL_FRAME 144000
#define DV_NTSC_FRAME 120000
#define DV_BLOCK 80

void register_header_check_dv(file_stat_t *file_stat) {
    register_header_check(0, dv_header, sizeof(dv_header), &header_check_dv, file_stat);
}

static int dv_frame_start(const unsigned char *p) {
    return p[0] == 0x1F && p[1] == 0x07 && p[2] == 0x00 && p[5] == 0x78 && p[6] == 0x78 && p[7] == 0x78;
}

int header_check_dv(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (buffer_size < 8 || !dv_frame_start(buffer))
        return 0;
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_dv) {
        // A further frame of the stream in progress.
        header_ignored(file_recovery_new);
        return 0;
    }
    const int pal = (buffer[3] & 0x80) != 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_dv.extension;
    file_recovery_new->file_check = pal ? &file_check_dv_PAL : &file_check_dv_NTSC;
    if (file_recovery_new->blocksize >= 8)
        file_recovery_new->data_check = pal ? &data_check_PAL : &data_check_NTSC;
    return 1;
}

data_check_t data_check_PAL(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    return data_check_frames(buffer, buffer_size, file_recovery, 8, DV_PAL_FRAME, &dv_frame_start);
}

data_check_t data_check_NTSC(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery) {
    return data_check_frames(buffer, buffer_size, file_recovery, 8, DV_NTSC_FRAME, &dv_frame_start);
}

// From two frames before the last whole one, keeps the frames whose blocks all carry the
// sequence bits of the file's first block; the file ends before the first that does not, or
// after the last whole frame.
static void file_check_dv(file_recovery_t *file_recovery, const uint64_t frame_size) {
    unsigned char first[512];
    if (my_fseek(file_recovery->handle, 0, SEEK_SET) < 0 ||
        fread(first, sizeof(first), 1, file_recovery->handle) != 1)
        return;
    const unsigned char sequence = first[1] & 0x0F;
    const uint64_t last = file_recovery->file_size / frame_size * frame_size;
    uint64_t start = last >= 2 * frame_size ? last - 2 * frame_size : 0;
    std::vector<unsigned char> frame(frame_size);
    while (start < file_recovery->file_size) {
        if (my_fseek(file_recovery->handle, static_cast<int64_t>(start), SEEK_SET) < 0 ||
            fread(frame.data(), frame_size, 1, file_recovery->handle) != 1)
            break;
        bool same = true;
        for (uint64_t b = 0; b < frame_size && same; b += DV_BLOCK)
            same = (frame[b + 1] & 0x0F) == sequence;
        if (!same)
            break;
        start += frame_size;
    }
    file_recovery->file_size = start;
}

void file_check_dv_PAL(file_recovery_t *file_recovery) { file_check_dv(file_recovery, DV_PAL_FRAME); }

void file_check_dv_NTSC(file_recovery_t *file_recovery) { file_check_dv(file_recovery, DV_NTSC_FRAME); }

// file_r3d.cpp - RED camera raw video.  Block header: big-endian 32-bit size of the whole
// block, then a four-character type starting with 'R'; the first block is "RED1" (or
// "RED2" in later cameras), and a block whose type continues "EO" closes the file.  A
// RED1 file header holds the clip's name from 67 on.
#include "formats/file_r3d.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_walk.h"

#define R3D_CLIP_NAME 67u

int header_check_r3d(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 12 || fb_be32(buffer, 0) < 8 || buffer[10] != 'R' || buffer[11] != '1')
        return 0;
    file_accept(file_recovery_new, file_hint_r3d.extension);
    file_recovery_new->file_rename = &file_rename_r3d;
    if (file_recovery_new->blocksize >= 8) {
        file_recovery_new->data_check = &data_check_r3d;
        file_recovery_new->file_check = &file_check_size;
    }
    return 1;
}

int header_check_r3d_v2(const unsigned char *buffer, const unsigned int buffer_size,
                        const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                        file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 12 || buffer[10] != 'R' || buffer[11] != '2')
        return 0;
    return file_accept(file_recovery_new, file_hint_r3d.extension);
}

data_check_t data_check_r3d(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    uint64_t i = 0;
    while (fw_record_in_window(file_recovery->calculated_file_size, file_recovery->file_size, half, 7, &i)) {
        const uint32_t size = fb_be32(buffer, i);
        if (size < 8 || buffer[i + 4] != 'R')
            return DC_STOP;
        file_recovery->calculated_file_size += size;
        if (buffer[i + 5] == 'E' && buffer[i + 6] == 'O') {
            // The closing block: the file check cuts the file after it.
            file_recovery->data_check = nullptr;
            return DC_CONTINUE;
        }
    }
    return DC_CONTINUE;
}

static bool r3d_name_char(const unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

void file_rename_r3d(file_recovery_t *file_recovery) {
    unsigned char buffer[512];
    const size_t read = file_read_recorded(file_recovery, buffer, sizeof(buffer));
    if (read < R3D_CLIP_NAME + 1)
        return;
    size_t end = R3D_CLIP_NAME;
    while (end < read && buffer[end] != 0 && buffer[end] != '.') {
        if (!r3d_name_char(buffer[end]))
            return;
        end++;
    }
    file_rename(file_recovery, buffer, static_cast<int>(end), R3D_CLIP_NAME, nullptr, 1);
}

void register_header_check_r3d(file_stat_t *file_stat) {
    register_header_check(4, "RED1", 4, &header_check_r3d, file_stat);
    register_header_check(4, "RED2", 4, &header_check_r3d_v2, file_stat);
}

// file_mlv.cpp - Magic Lantern raw video.  Block header (16 bytes, little-endian): type
// (4 characters), size of the whole block (32-bit), time stamp (64-bit).  The file header
// block "MLVI" (52 bytes) holds at 24 the part number of the file (16-bit) and at 26 the
// number of parts of the recording (16-bit, 0 when not known).
#include "formats/file_mlv.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "formats/file_walk.h"

#define MLV_HDR_SIZE 16u
#define MLV_FILE_HDR_SIZE 52u
#define MLV_FILE_NUM 24u
#define MLV_FILE_COUNT 26u

static bool mlv_is_alnum(const unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static bool mlv_type_ok(const unsigned char *type) {
    return mlv_is_alnum(type[0]) && mlv_is_alnum(type[1]) && mlv_is_alnum(type[2]) && mlv_is_alnum(type[3]);
}

int header_check_mlv(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < MLV_FILE_HDR_SIZE || fb_le32(buffer, 4) < MLV_FILE_HDR_SIZE)
        return 0;
    const unsigned int file_num = fb_le16(buffer, MLV_FILE_NUM);
    const unsigned int file_count = fb_le16(buffer, MLV_FILE_COUNT);
    if (file_count != 0 && file_count <= file_num)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = "mlv";
    // Every part of a recording is a chain of blocks; a later part of a split recording
    // (its part number set, the count unknown) is named by its number.
    file_recovery_new->file_check = &file_check_mlv;
    if (file_recovery_new->blocksize >= 17)
        file_recovery_new->data_check = &data_check_mlv;
    if (file_count == 0 && file_num != 0)
        file_recovery_new->file_rename = &file_rename_mlv;
    return 1;
}

data_check_t data_check_mlv(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    uint64_t i = 0;
    while (fw_record_in_window(file_recovery->calculated_file_size, file_recovery->file_size, half, 8, &i)) {
        const uint32_t size = fb_le32(buffer, i + 4);
        if (size < MLV_HDR_SIZE || !mlv_type_ok(buffer + i))
            return DC_STOP;
        file_recovery->calculated_file_size += size;
    }
    return DC_CONTINUE;
}

void file_check_mlv(file_recovery_t *file_recovery) {
    uint64_t end = 0;
    while (file_recovery->handle != nullptr) {
        unsigned char hdr[MLV_HDR_SIZE];
        if (my_fseek(file_recovery->handle, static_cast<int64_t>(end), SEEK_SET) < 0 ||
            fread(hdr, sizeof(hdr), 1, file_recovery->handle) != 1)
            break;
        const uint32_t size = fb_le32(hdr, 4);
        if (size < MLV_HDR_SIZE || !mlv_type_ok(hdr) || end + size > file_recovery->file_size)
            break;
        end += size;
    }
    file_recovery->file_size = end > file_recovery->blocksize ? end : 0;
}

// The extension of a later part: "M" and the part number, kept for the life of the process
// since the record refers to it.
static const char *mlv_part_extension(const unsigned int file_num) {
    static std::set<std::string> extensions;
    char text[16];
    snprintf(text, sizeof(text), "M%02u", file_num);
    return extensions.insert(text).first->c_str();
}

void file_rename_mlv(file_recovery_t *file_recovery) {
    unsigned char hdr[MLV_FILE_HDR_SIZE];
    if (file_read_recorded(file_recovery, hdr, sizeof(hdr)) != sizeof(hdr))
        return;
    file_rename(file_recovery, nullptr, 0, 0, mlv_part_extension(fb_le16(hdr, MLV_FILE_NUM)), 1);
}

void register_header_check_mlv(file_stat_t *file_stat) {
    register_header_check(0, "MLVI", 4, &header_check_mlv, file_stat);
}

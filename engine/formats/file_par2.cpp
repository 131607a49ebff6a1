// file_par2.cpp - PAR2 recovery sets: packets of a 64-byte header (magic, 64-bit length of
// the whole packet, hash, set id, type) and a body, followed one by one; the set is named
// after the first file it describes.
#include "formats/file_par2.h"

#include <cstdio>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "winapi.h"

static const unsigned char par2_header[8] = {'P', 'A', 'R', '2', 0x00, 'P', 'K', 'T'};
static const unsigned char par2_file_desc[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0x00,
                                                 'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'};

#define PAR2_TYPE 48
#define PAR2_FILE_NAME 120
#define PAR2_RENAME_READ 4096

static uint64_t par2_le64(const unsigned char *p) {
    return static_cast<uint64_t>(fb_le32(p, 0)) | (static_cast<uint64_t>(fb_le32(p, 4)) << 32);
}

// The length of the packet at p (16 bytes readable), or 0 when it is no packet.
static uint64_t par2_packet_length(const unsigned char *p) {
    if (memcmp(p, par2_header, sizeof(par2_header)) != 0)
        return 0;
    const uint64_t length = par2_le64(p + 8);
    if (length % 4 != 0 || length < 16)
        return 0;
    return length;
}

int header_check_par2(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                      const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (buffer_size < 16)
        return 0;
    const uint64_t length = par2_packet_length(buffer);
    // A length no file reaches would wrap the minimum size.
    if (length == 0 || length >= FB_OFFSET_LIMIT)
        return 0;
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_par2 &&
        header_ignored_adv(file_recovery, file_recovery_new) == 0)
        return 0;
    file_accept(file_recovery_new, file_hint_par2.extension);
    file_recovery_new->min_filesize = length + 64;
    file_recovery_new->file_rename = &file_rename_par2;
    if (file_recovery_new->blocksize >= 16) {
        file_recovery_new->calculated_file_size = 0;
        file_recovery_new->data_check = &data_check_par2;
        file_recovery_new->file_check = &file_check_size;
    }
    return 1;
}

data_check_t data_check_par2(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    while (file_recovery->calculated_file_size + half >= file_recovery->file_size &&
           file_recovery->calculated_file_size + 16 < file_recovery->file_size + half) {
        const uint64_t i = file_recovery->calculated_file_size + half - file_recovery->file_size;
        const uint64_t length = par2_packet_length(buffer + i);
        if (length == 0)
            return DC_STOP;
        // A length that would carry the walk past 2^63 ends the set before that packet.
        const uint64_t next = fb_next(file_recovery->calculated_file_size, length);
        if (next == 0)
            return DC_STOP;
        file_recovery->calculated_file_size = next;
    }
    return DC_CONTINUE;
}

void file_rename_par2(file_recovery_t *file_recovery) {
    FILE *file = vtmv_fopen(file_recovery->filename, "rb");
    if (file == nullptr)
        return;
    unsigned char *buffer = new unsigned char[PAR2_RENAME_READ];
    uint64_t offset = 0;
    while (my_fseek(file, static_cast<int64_t>(offset), SEEK_SET) == 0) {
        const size_t read = fread(buffer, 1, PAR2_RENAME_READ, file);
        if (read < PAR2_FILE_NAME)
            break;
        const uint64_t length = par2_packet_length(buffer);
        if (length == 0)
            break;
        if (memcmp(buffer + PAR2_TYPE, par2_file_desc, sizeof(par2_file_desc)) == 0) {
            const size_t n = length < read ? static_cast<size_t>(length) : read;
            file_rename(file_recovery, buffer, static_cast<int>(n), PAR2_FILE_NAME, nullptr, 1);
            break;
        }
        offset = fb_next(offset, length);
        if (offset == 0)
            break;
    }
    delete[] buffer;
    fclose(file);
}

void register_header_check_par2(file_stat_t *file_stat) {
    register_header_check(0, par2_header, sizeof(par2_header), &header_check_par2, file_stat);
}

// file_emf.cpp - Windows enhanced metafiles: records of a type and a size, from the
// header record up to the end-of-file record (type 14).
#include "formats/file_emf.h"

#include "formats/file_bytes.h"

// Walks a metafile by its record sizes while the data arrives. The header check validates the
// first record and puts its size in calculated_file_size; data_check_emf then moves that value
// from record to record, and file_check_size is set as the file check.
static const unsigned char emf_signature[4] = {' ', 'E', 'M', 'F'};

#define EMF_EOF 14
#define EMF_MAX_RECORD 1048576

int header_check_emf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 88)
        return 0;
    const uint32_t size = fb_le32(buffer, 4);
    if (fb_le32(buffer, 0) != 1 || fb_le32(buffer, 48) < 88 || fb_le16(buffer, 58) != 0 || size < 52 || size % 4 != 0)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = "emf";
    // A record header whose last byte ends the window is left for the next call, and blocks of at
    // least 8 bytes keep it in view there.
    if (file_recovery_new->blocksize >= 8) {
        file_recovery_new->data_check = &data_check_emf;
        file_recovery_new->file_check = &file_check_size;
        file_recovery_new->calculated_file_size = size;
    }
    return 1;
}

data_check_t data_check_emf(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    // The window is the previous block and the current one, which starts at file_size. With
    // 512-byte blocks, file_size 1024 and a record at 1000, p is 1000 + 512 - 1024 = 488.
    while (file_recovery->calculated_file_size + half >= file_recovery->file_size &&
           file_recovery->calculated_file_size + 8 < file_recovery->file_size + half) {
        const uint64_t p = file_recovery->calculated_file_size + half - file_recovery->file_size;
        const uint32_t type = fb_le32(buffer, p);
        const uint32_t size = fb_le32(buffer, p + 4);
        // The lower bound covers the type and size fields and keeps the walk moving forward.
        if (size < 8 || size > EMF_MAX_RECORD || size % 4 != 0)
            return DC_ERROR;
        file_recovery->calculated_file_size += size;
        if (type == EMF_EOF) {
            if (file_recovery->calculated_file_size <= file_recovery->file_size + half)
                return DC_STOP;
            // The end-of-file record runs into the next block: end there.
            file_recovery->data_check = &data_check_size;
            return DC_CONTINUE;
        }
    }
    return DC_CONTINUE;
}

void register_header_check_emf(file_stat_t *file_stat) {
    register_header_check(40, emf_signature, sizeof(emf_signature), &header_check_emf, file_stat);
}

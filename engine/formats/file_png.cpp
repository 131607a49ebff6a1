// file_png.cpp - PNG, MNG and JNG pictures.  A chunk is a big-endian length, a four-letter
// type, the data and a CRC (length + 12 bytes); the first chunk follows the 8-byte
// signature and the end chunk closes the file.
#include "formats/file_png.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_bytes.h"

// Recognises three related picture formats by signature and finds their end by stepping from chunk
// to chunk. Each header check goes through png_accept, which tests the first chunk type and
// installs the callbacks. While data arrives, png_chunk_chain keeps the offset of the next chunk
// in calculated_file_size, so the walk resumes there on the next call. A finished PNG is walked
// once more from the file by file_check_png, while MNG and JNG rely on file_check_size.
static const unsigned char png_header[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
static const unsigned char mng_header[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
static const unsigned char jng_header[8] = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

static int png_is_letter(const unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

static int png_type_is_letters(const unsigned char *type) {
    return png_is_letter(type[0]) && png_is_letter(type[1]) && png_is_letter(type[2]) && png_is_letter(type[3]);
}

static int png_accept(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *file_recovery_new,
                      const char *extension, data_check_fn_t data_check, file_check_fn_t file_check) {
    // Sixteen bytes cover the signature (0 to 7), the first chunk's length (8 to 11) and its type
    // (12 to 15).
    if (buffer_size < 16 || !png_type_is_letters(buffer + 12))
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = extension;
    file_recovery_new->min_filesize = 16;
    // The walk reads an 8-byte chunk header at a time, and one cut by the end of a block is left
    // for the next call, so smaller blocks get no chunk checks.
    if (file_recovery_new->blocksize >= 8) {
        file_recovery_new->calculated_file_size = 8;
        file_recovery_new->data_check = data_check;
        file_recovery_new->file_check = file_check;
    }
    return 1;
}

int header_check_png(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    // png_accept repeats this test; it is made here first so that header_ignored_adv is consulted
    // only for a plausible picture.
    if (buffer_size < 16 || !png_type_is_letters(buffer + 12))
        return 0;
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_doc &&
        header_ignored_adv(file_recovery, file_recovery_new) == 0)
        return 0;
    return png_accept(buffer, buffer_size, file_recovery_new, "png", &data_check_png, &file_check_png);
}

int header_check_mng(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // An MNG stream can hold whole PNG images, each with its own IEND, so its walker ends only at
    // MEND.
    return png_accept(buffer, buffer_size, file_recovery_new, "mng", &data_check_mng, &file_check_size);
}

int header_check_jng(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // JNG also closes with IEND and can share the PNG walker.
    return png_accept(buffer, buffer_size, file_recovery_new, "jng", &data_check_png, &file_check_size);
}

// Follows the chunks whose headers lie in the window up to the end chunk.
static data_check_t png_chunk_chain(const unsigned char *buffer, const unsigned int buffer_size,
                                    file_recovery_t *file_recovery, const char *end_type) {
    const uint64_t half = buffer_size / 2;
    // The first test keeps the chunk header from starting before the buffer, the second makes sure
    // its 8 bytes lie inside it.
    while (file_recovery->calculated_file_size + half >= file_recovery->file_size &&
           file_recovery->calculated_file_size + 8 < file_recovery->file_size + half) {
        const uint64_t pos = file_recovery->calculated_file_size;
        // Stream offset file_size sits at the middle of the buffer. With a 1024-byte buffer and
        // file_size 0, the first chunk at 8 is read at index 520.
        const uint64_t p = pos + half - file_recovery->file_size;
        // The 12 bytes are length, type and CRC: a 13-byte IHDR at 8 puts the next chunk at 8 + 13
        // + 12 = 33.
        const uint64_t next = pos + static_cast<uint64_t>(fb_be32(buffer, p)) + 12;
        if (memcmp(buffer + p + 4, end_type, 4) == 0) {
            file_recovery->calculated_file_size = next;
            if (next <= file_recovery->file_size + half)
                return DC_STOP;
            // The end chunk's data or CRC lies in the next blocks: end there.
            file_recovery->data_check = &data_check_size;
            return DC_CONTINUE;
        }
        if (!png_type_is_letters(buffer + p + 4)) {
            // Both offsets name the last byte of the 8-byte chunk header: a bad type marks it as
            // the error, a good one as the furthest point verified.
            file_recovery->offset_error = pos + 7;
            return DC_ERROR;
        }
        file_recovery->offset_ok = pos + 7;
        file_recovery->calculated_file_size = next;
    }
    return DC_CONTINUE;
}

data_check_t data_check_png(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    return png_chunk_chain(buffer, buffer_size, file_recovery, "IEND");
}

data_check_t data_check_mng(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    return png_chunk_chain(buffer, buffer_size, file_recovery, "MEND");
}

void file_check_png(file_recovery_t *file_recovery) {
    if (file_recovery->file_size < file_recovery->calculated_file_size || file_recovery->handle == nullptr) {
        file_recovery->file_size = 0;
        return;
    }
    // The walk restarts after the signature and takes its lengths from the file itself. Every step
    // adds at least 12, so it ends at IEND or at a failed read, which sets the size to zero.
    uint64_t offset = 8;
    while (true) {
        unsigned char chunk[8];
        if (my_fseek(file_recovery->handle, static_cast<int64_t>(offset), SEEK_SET) < 0 ||
            fread(chunk, sizeof(chunk), 1, file_recovery->handle) != 1) {
            file_recovery->file_size = 0;
            return;
        }
        offset += static_cast<uint64_t>(fb_be32(chunk, 0)) + 12;
        if (memcmp(chunk + 4, "IEND", 4) == 0) {
            // offset already includes IEND's own length and CRC, so bytes carved after the picture
            // are cut off.
            file_recovery->file_size = offset;
            return;
        }
    }
}

// The signatures differ in their first four bytes, so each format reaches its own check, under one
// shared file_stat.
void register_header_check_png(file_stat_t *file_stat) {
    register_header_check(0, png_header, sizeof(png_header), &header_check_png, file_stat);
    register_header_check(0, mng_header, sizeof(mng_header), &header_check_mng, file_stat);
    register_header_check(0, jng_header, sizeof(jng_header), &header_check_jng, file_stat);
}

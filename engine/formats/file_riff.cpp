// file_riff.cpp - RIFF files.  The header is "RIFF", the size of what follows the size
// field, and the form type, which chooses the extension; most forms end at that size, an
// AVI follows its chunk chain while carving and has its nested lists checked at the end; a
// WAVE or AVI written to a pipe, without a size, runs on to the next header.
#include "formats/file_riff.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_bytes.h"

namespace {

int riff_is_upper(const unsigned char c) { return c >= 'A' && c <= 'Z'; }

int riff_form_is_valid(const unsigned char *form) {
    return riff_is_upper(form[0]) && riff_is_upper(form[1]) && riff_is_upper(form[2]) &&
           (riff_is_upper(form[3]) || form[3] == ' ' || (form[3] >= '0' && form[3] <= '9'));
}

int riff_accept_size(file_recovery_t *file_recovery_new, const char *extension, const uint64_t size) {
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = extension;
    file_recovery_new->calculated_file_size = size;
    file_recovery_new->data_check = &data_check_size;
    file_recovery_new->file_check = &file_check_size;
    return 1;
}

// The extension of a form that ends at its size field.
const char *riff_extension(const unsigned char *buffer) {
    const unsigned char *form = buffer + 8;
    if (std::memcmp(form, "CDDA", 4) == 0)
        return "cda";
    if (form[0] == 'C' && form[1] == 'D' && form[2] == 'R')
        return "cdr";
    if (std::memcmp(form, "RMP3", 4) == 0 || std::memcmp(form, "WAVE", 4) == 0)
        return "wav";
    if (std::memcmp(form, "RMID", 4) == 0)
        return "mid";
    if (std::memcmp(form, "IDF LIST", 8) == 0)
        return "idf";
    if (std::memcmp(form, "AGNX", 4) == 0)
        return "agn";
    if (std::memcmp(form, "MDLX", 4) == 0)
        return "mdl";
    if (std::memcmp(form, "QLCM", 4) == 0)
        return "qcp";
    if (std::memcmp(form, "WEBP", 4) == 0)
        return "webp";
    return "avi";
}

// Follows chunk headers of header_size bytes from calculated_file_size while they lie in the
// window; ok tells whether a header belongs to the chain.
data_check_t riff_chain(const unsigned char *buffer, const unsigned int buffer_size,
                        file_recovery_t *file_recovery, const uint64_t header_size,
                        int (*ok)(const unsigned char *header)) {
    const uint64_t half = buffer_size / 2;
    while (file_recovery->calculated_file_size + half >= file_recovery->file_size &&
           file_recovery->calculated_file_size + header_size < file_recovery->file_size + half) {
        const uint64_t pos = file_recovery->calculated_file_size;
        const unsigned char *header = buffer + (pos + half - file_recovery->file_size);
        if (!ok(header))
            return DC_STOP;
        const uint64_t next = fb_next(pos, static_cast<uint64_t>(fb_le32(header, 4)) + 8);
        if (next == 0)
            return DC_STOP;
        file_recovery->calculated_file_size = next;
    }
    return DC_CONTINUE;
}

int riff_is_avix(const unsigned char *header) {
    return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "AVIX", 4) == 0;
}

int riff_is_frame(const unsigned char *header) { return header[2] == 'd' && header[3] == 'b'; }

// Reads the 12-byte list header at offset; 0 on a failed seek or read.
int riff_read_list(FILE *handle, const uint64_t offset, unsigned char header[12]) {
    return my_fseek(handle, static_cast<int64_t>(offset), SEEK_SET) == 0 && fread(header, 12, 1, handle) == 1;
}

} // namespace

int header_check_riff(const unsigned char *buffer, const unsigned int buffer_size,
                      const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                      file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 16 || !riff_form_is_valid(buffer + 8))
        return 0;
    const unsigned char *form = buffer + 8;
    if (std::memcmp(form, "NUND", 4) == 0)
        return riff_accept_size(file_recovery_new, "cpr", static_cast<uint64_t>(fb_be32(buffer, 4)) + 12);
    const uint64_t size = fb_le32(buffer, 4);
    // A WAVE or an AVI written to a pipe: its writer could not go back to fill in the size
    // and left 0xFFFFFFFF or 0 there.  Nothing else tells where it ends, so it runs on to
    // the next header.
    if ((size == 0xFFFFFFFF || size == 0) &&
        (std::memcmp(form, "WAVE", 4) == 0 || std::memcmp(form, "AVI ", 4) == 0)) {
        reset_file_recovery(file_recovery_new);
        file_recovery_new->extension = form[0] == 'W' ? "wav" : "avi";
        return 1;
    }
    if (std::memcmp(form, "ACON", 4) == 0) {
        if (size < 12)
            return 0;
        return riff_accept_size(file_recovery_new, "ani", size + 8);
    }
    if (std::memcmp(form, "AVI ", 4) == 0) {
        reset_file_recovery(file_recovery_new);
        file_recovery_new->extension = "avi";
        // A RIFF chunk that ends with an empty "movi" list, followed by frame chunks.
        if (size >= 4 && size + 12 < buffer_size && std::memcmp(buffer + size - 4, "LIST", 4) == 0 &&
            fb_le32(buffer, size) == 4 && std::memcmp(buffer + size + 4, "movi", 4) == 0 &&
            buffer[size + 10] == 'd' && buffer[size + 11] == 'b') {
            if (file_recovery_new->blocksize >= 8) {
                file_recovery_new->data_check = &data_check_avi_stream;
                file_recovery_new->file_check = &file_check_size_max;
                file_recovery_new->calculated_file_size = size + 8;
            }
        } else if (file_recovery_new->blocksize >= 12) {
            file_recovery_new->data_check = &data_check_avi;
            file_recovery_new->file_check = &file_check_avi;
            file_recovery_new->calculated_file_size = size + 8;
        }
        return 1;
    }
    if (size + 8 <= 11)
        return 0;
    return riff_accept_size(file_recovery_new, riff_extension(buffer), size + 8);
}

int header_check_rifx(const unsigned char *buffer, const unsigned int buffer_size,
                      const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                      file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 12 || std::memcmp(buffer + 8, "Egg!", 4) != 0)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = "aep";
    file_recovery_new->calculated_file_size = static_cast<uint64_t>(fb_be32(buffer, 4)) + 8;
    file_recovery_new->file_check = &file_check_size_rifx;
    return 1;
}

data_check_t data_check_avi(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    return riff_chain(buffer, buffer_size, file_recovery, 12, &riff_is_avix);
}

data_check_t data_check_avi_stream(const unsigned char *buffer, const unsigned int buffer_size,
                                   file_recovery_t *file_recovery) {
    return riff_chain(buffer, buffer_size, file_recovery, 8, &riff_is_frame);
}

void file_check_size_rifx(file_recovery_t *file_recovery) {
    if (file_recovery->file_size < file_recovery->calculated_file_size)
        file_recovery->file_size = 0;
}

void check_riff_list(file_recovery_t *file_recovery, const unsigned int depth, const uint64_t start,
                     const uint64_t end) {
    if (depth == 6 || start >= end)
        return;
    uint64_t offset = start;
    do {
        unsigned char header[12];
        if (!riff_read_list(file_recovery->handle, offset, header)) {
            file_recovery->offset_error = offset;
            return;
        }
        const uint64_t size = fb_le32(header, 4);
        if (std::memcmp(header, "LIST", 4) == 0)
            check_riff_list(file_recovery, depth + 1, offset + 12, offset + 8 + size - 1);
        // The chunk's end, rounded up to an even offset; at least 8 bytes on.
        offset = (offset + size + 9) & ~static_cast<uint64_t>(1);
    } while (offset < end);
}

void file_check_avi(file_recovery_t *file_recovery) {
    const uint64_t written = file_recovery->file_size;
    file_recovery->file_size = 0;
    file_recovery->offset_error = 0;
    file_recovery->offset_ok = 0;
    if (file_recovery->calculated_file_size == 0)
        return;
    uint64_t offset = 0;
    while (true) {
        unsigned char header[12];
        if (!riff_read_list(file_recovery->handle, offset, header)) {
            file_recovery->file_size = 0;
            return;
        }
        if (std::memcmp(header, "RIFF", 4) != 0) {
            file_recovery->offset_error = file_recovery->file_size;
            return;
        }
        const uint64_t size = fb_le32(header, 4);
        check_riff_list(file_recovery, 1, offset + 12, offset + 8 + size - 1);
        if (file_recovery->offset_error != 0) {
            file_recovery->file_size = 0;
            return;
        }
        offset += size + 8;
        // A RIFF chunk that runs past the data carved is not whole.
        if (offset > written) {
            file_recovery->file_size = 0;
            return;
        }
        file_recovery->file_size = offset;
        if (offset == file_recovery->calculated_file_size)
            return;
    }
}

void register_header_check_riff(file_stat_t *file_stat) {
    register_header_check(0, "RIFF", 4, &header_check_riff, file_stat);
    register_header_check(0, "RIFX", 4, &header_check_rifx, file_stat);
}

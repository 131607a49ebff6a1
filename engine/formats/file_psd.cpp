// file_psd.cpp - Photoshop documents.  The 26-byte big-endian header is followed by the
// colour-mode data, the image resources and the layer and mask information, each led by
// its length; the image data comes last and runs to the next header found.
#include "formats/file_psd.h"

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Carves Photoshop documents by hopping from one length field to the next. The header check sets
// calculated_file_size to 26, and from then on that field holds the position of the next unread
// length. Each data check calls the shared section step, which adds the section's size and
// installs the following check. The file check stays in place only until the layer section has
// been measured.
static const unsigned char psd_header[6] = {'8', 'B', 'P', 'S', 0x00, 0x01};

uint64_t psd_image_data_size_max = 0;

uint64_t get_be64(const void *buffer, const unsigned int offset) {
    return fb_be64(static_cast<const unsigned char *>(buffer), offset);
}

// The 26 bytes are the whole header. Depth must be 1 or a nonzero multiple of 8, so 8, 16 and 32
// pass while 12 fails.
int psd_header_sane(const unsigned char *buffer, const unsigned int buffer_size, const uint32_t dimension_max) {
    if (buffer_size < 26)
        return 0;
    const unsigned int channels = fb_be16(buffer, 12);
    const uint32_t height = fb_be32(buffer, 14);
    const uint32_t width = fb_be32(buffer, 18);
    const unsigned int depth = fb_be16(buffer, 22);
    return channels >= 1 && channels <= 56 && height >= 1 && height <= dimension_max && width >= 1 &&
           width <= dimension_max && depth != 0 && (depth == 1 || (depth & 0xFF) % 8 == 0);
}

// The cast makes the whole product 64-bit, and dividing last keeps 1-bit images exact. Three
// channels of 8 bits at 100 x 200 give 480000 / 8 = 60000 bytes.
uint64_t psd_image_data_max(const unsigned char *buffer) {
    return static_cast<uint64_t>(fb_be16(buffer, 12)) * fb_be16(buffer, 22) * fb_be32(buffer, 14) *
           fb_be32(buffer, 18) / 8;
}

data_check_t psd_section_step(const unsigned char *buffer, const unsigned int buffer_size,
                              file_recovery_t *file_recovery, const int psb, data_check_fn_t next,
                              const int last) {
    const uint64_t half = buffer_size / 2;
    const uint64_t pos = file_recovery->calculated_file_size;
    // The position must lie in the buffer with more than 16 bytes from it to the end, which leaves
    // room for either length field. The first test also keeps p from wrapping below zero.
    if (pos + half < file_recovery->file_size || pos + 16 >= file_recovery->file_size + half)
        return DC_CONTINUE;
    // The middle of the buffer corresponds to file_size. With half 512, size 0 and position 26 the
    // length is read at index 538.
    const uint64_t p = pos + half - file_recovery->file_size;
    if (psb) {
        // Only the low 32 bits of the 8-byte length count.
        const uint32_t length = static_cast<uint32_t>(fb_be64(buffer, p));
        if (static_cast<uint32_t>(length + 8) < 4)
            return DC_STOP;
        file_recovery->calculated_file_size = pos + static_cast<uint64_t>(length) + 8;
    } else {
        const uint32_t length = fb_be32(buffer, p);
        // From 2^32 - 4 on, the length plus its own 4 bytes would no longer fit 32 bits.
        if (length >= 4294967292U)
            return DC_STOP;
        file_recovery->calculated_file_size = pos + static_cast<uint64_t>(length) + 4;
    }
    file_recovery->data_check = next;
    if (last) {
        file_recovery->file_check = nullptr;
        return DC_CONTINUE;
    }
    // Short sections often share a buffer, so the next check runs at once instead of waiting for
    // another block.
    return next(buffer, buffer_size, file_recovery);
}

// With a position of 1000 and a maximum of 500, a size of 2000 is cut to 1500, and one of 900
// becomes 0 because a section is incomplete.
void psd_cut(file_recovery_t *file_recovery, const uint64_t image_data_size_max) {
    if (file_recovery->file_size < file_recovery->calculated_file_size) {
        file_recovery->file_size = 0;
        return;
    }
    if (file_recovery->calculated_file_size + image_data_size_max < file_recovery->file_size)
        file_recovery->file_size = file_recovery->calculated_file_size + image_data_size_max;
}

int header_check_psd(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (!psd_header_sane(buffer, buffer_size, 30000))
        return 0;
    file_accept(file_recovery_new, "psd");
    file_recovery_new->min_filesize = 70;
    // If each half of the buffer is one block, 16 is the smallest block for which the step's
    // windows follow each other without a gap.
    if (file_recovery_new->blocksize >= 16) {
        file_recovery_new->calculated_file_size = 26;
        file_recovery_new->data_check = &psd_skip_color_mode;
        file_recovery_new->file_check = &file_check_psd;
    }
    return 1;
}

data_check_t psd_skip_color_mode(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery) {
    // The header is the newest block on the first call only.
    if (file_recovery->file_size == 0)
        psd_image_data_size_max = psd_image_data_max(buffer + buffer_size / 2);
    return psd_section_step(buffer, buffer_size, file_recovery, 0, &psd_skip_image_resources, 0);
}

data_check_t psd_skip_image_resources(const unsigned char *buffer, const unsigned int buffer_size,
                                      file_recovery_t *file_recovery) {
    return psd_section_step(buffer, buffer_size, file_recovery, 0, &psd_skip_layer_info, 0);
}

data_check_t psd_skip_layer_info(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery) {
    return psd_section_step(buffer, buffer_size, file_recovery, 0, &psd_skip_image_data, 1);
}

// Nothing is left to measure, so every further block is taken.
data_check_t psd_skip_image_data(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery) {
    (void)buffer;
    (void)buffer_size;
    file_recovery->file_check = nullptr;
    return DC_CONTINUE;
}

void file_check_psd(file_recovery_t *file_recovery) { psd_cut(file_recovery, psd_image_data_size_max); }

void register_header_check_psd(file_stat_t *file_stat) {
    register_header_check(0, psd_header, sizeof(psd_header), &header_check_psd, file_stat);
}

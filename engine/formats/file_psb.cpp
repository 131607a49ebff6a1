// file_psb.cpp - Photoshop large documents: the sections of file_psd with 8-byte lengths.
#include "formats/file_psb.h"

#include "formats/file_accept.h"
#include "formats/file_psd.h"

// Carves large Photoshop documents with the section walker of file_psd. The header check sets the
// position to 26, and each data check then measures one section and installs the next, from colour
// mode through resources and layers to the image data. The flag 1 passed to the walker selects
// 8-byte lengths.
static const unsigned char psb_header[6] = {'8', 'B', 'P', 'S', 0x00, 0x02};

// Kept between callbacks: the first data check fills it and file_check_psb reads it, so it
// describes one document at a time.
uint64_t psb_image_data_size_max = 0;

int header_check_psb(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // Sides of up to 300000 pixels pass here, ten times the PSD limit.
    if (!psd_header_sane(buffer, buffer_size, 300000))
        return 0;
    file_accept(file_recovery_new, "psb");
    file_recovery_new->min_filesize = 70;
    // Smaller blocks are accepted without a walk, as the section step needs 16 bytes beyond the
    // position.
    if (file_recovery_new->blocksize >= 16) {
        file_recovery_new->calculated_file_size = 26;
        file_recovery_new->data_check = &psb_skip_color_mode;
        file_recovery_new->file_check = &file_check_psb;
    }
    return 1;
}

data_check_t psb_skip_color_mode(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery) {
    // At size 0 the header starts in the middle of the buffer.
    if (file_recovery->file_size == 0)
        psb_image_data_size_max = psd_image_data_max(buffer + buffer_size / 2);
    return psd_section_step(buffer, buffer_size, file_recovery, 1, &psb_skip_image_resources, 0);
}

data_check_t psb_skip_image_resources(const unsigned char *buffer, const unsigned int buffer_size,
                                      file_recovery_t *file_recovery) {
    return psd_section_step(buffer, buffer_size, file_recovery, 1, &psb_skip_layer_info, 0);
}

data_check_t psb_skip_layer_info(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery) {
    // The final 1 marks the last measured section, after which the file check is dropped.
    return psd_section_step(buffer, buffer_size, file_recovery, 1, &psb_skip_image_data, 1);
}

data_check_t psb_skip_image_data(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery) {
    return psd_skip_image_data(buffer, buffer_size, file_recovery);
}

void file_check_psb(file_recovery_t *file_recovery) { psd_cut(file_recovery, psb_image_data_size_max); }

void register_header_check_psb(file_stat_t *file_stat) {
    register_header_check(0, psb_header, sizeof(psb_header), &header_check_psb, file_stat);
}

// file_psd.h - Photoshop documents, ordinary (version 1, "psd") and large (version 2,
// "psb", in file_psb): the header's sanity, then the sections skipped one by one while
// carving up to the image data.
#pragma once

#include <cstdint>

#include "carve/filegen.h"

void register_header_check_psd(file_stat_t *file_stat);
int header_check_psd(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
data_check_t psd_skip_color_mode(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery);
data_check_t psd_skip_image_resources(const unsigned char *buffer, const unsigned int buffer_size,
                                      file_recovery_t *file_recovery);
data_check_t psd_skip_layer_info(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery);
data_check_t psd_skip_image_data(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery);
void file_check_psd(file_recovery_t *file_recovery);
// The largest uncompressed image data of the document being carved.
extern uint64_t psd_image_data_size_max;

uint64_t get_be64(const void *buffer, const unsigned int offset);

// Shared by both versions.
// The header test: 1 when channels, height, width and depth are sane (dimension_max is
// 30000 for PSD, 300000 for PSB).
int psd_header_sane(const unsigned char *buffer, const unsigned int buffer_size, const uint32_t dimension_max);
// channels x depth x height x width / 8 of the header at buffer.
uint64_t psd_image_data_max(const unsigned char *buffer);
// One section step: DC_CONTINUE while the section's length is not in the window; DC_STOP
// on an impossible length; else the position moves past the section and next becomes
// the data check, run at once on the same buffer, or, after the last section (the layer
// information), the image data follows and no file check will run.
data_check_t psd_section_step(const unsigned char *buffer, const unsigned int buffer_size,
                              file_recovery_t *file_recovery, const int psb, data_check_fn_t next,
                              const int last);
// The file check of both: cut to the image data's start + the largest image data.
void psd_cut(file_recovery_t *file_recovery, const uint64_t image_data_size_max);

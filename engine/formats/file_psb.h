// file_psb.h - Photoshop large documents (version 2), walked as in file_psd with 8-byte
// section lengths.
#pragma once

#include <cstdint>

#include "carve/filegen.h"

// Declares the callbacks for large Photoshop documents. After registration and the header check,
// the four skip functions serve in turn as the data check, in the order in which they are
// declared, each handing over to the next one.
void register_header_check_psb(file_stat_t *file_stat);
int header_check_psb(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
data_check_t psb_skip_color_mode(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery);
data_check_t psb_skip_image_resources(const unsigned char *buffer, const unsigned int buffer_size,
                                      file_recovery_t *file_recovery);
data_check_t psb_skip_layer_info(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery);
data_check_t psb_skip_image_data(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery);
void file_check_psb(file_recovery_t *file_recovery);
// Largest image data in bytes, worked out from the header of the document being carved and
// overwritten by the next one.
extern uint64_t psb_image_data_size_max;

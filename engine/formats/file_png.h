// file_png.h - PNG pictures and their MNG (animation) and JNG (JPEG-based) relatives: chunk chains
// followed while carving up to the end chunk.
#pragma once

#include "carve/filegen.h"

// Declares the hooks by which PNG, MNG and JNG pictures are recognised and measured while carving.
// The registration hands signatures to the carver, a header check judges the first bytes and fills
// file_recovery_new, the data checks look at the content as it arrives, and the file check settles
// the finished recovery.
void register_header_check_png(file_stat_t *file_stat);
int header_check_png(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
int header_check_mng(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
int header_check_jng(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
data_check_t data_check_png(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
// Has the same signature as the PNG check, so either one fits the data_check pointer of a
// file_recovery_t.
data_check_t data_check_mng(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
void file_check_png(file_recovery_t *file_recovery);

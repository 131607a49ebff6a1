// file_ogg.h - Ogg streams: a chain of pages, each a 27-byte header, a segment table and
// the segments it lists.
#pragma once

#include "carve/filegen.h"

void register_header_check_ogg(file_stat_t *file_stat);
int header_check_ogg(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// The file check of a stream whose pages the data check followed: the size they give (the
// whole-file check of a guessed Ogg is keyed to it).
void file_check_ogg(file_recovery_t *file_recovery);
data_check_t data_check_ogg(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);

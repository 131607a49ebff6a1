// file_mkv.h - EBML files (Matroska, WebM and other EBML document types): the EBML header
// names the document type and the Segment element that follows it gives the file's length.
#pragma once

#include <cstdint>

#include "carve/filegen.h"

void register_header_check_mkv(file_stat_t *file_stat);
int header_check_mkv(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Reads an EBML variable-length integer from p (p_size bytes available) into value; returns
// its length in bytes (1 to 8), or -1 when the first byte is 0 or the integer does not fit.
int EBML_read_unsigned(const unsigned char *p, const unsigned int p_size, uint64_t *value);

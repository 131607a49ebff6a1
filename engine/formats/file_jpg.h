// file_jpg.h - JPEG pictures (JFIF, Exif, progressive, multi-picture MPO): the marker walk
// of a candidate header, the data checks that follow the segments and the scan data up to
// the end-of-image marker, and the file checks that verify the start of the carved file
// and write its Exif thumbnail beside it.
#pragma once

#include <cstdint>

#include "carve/filegen.h"

// Bytes of the carved file that the file check and the marker search read back.
#define JPG_CHECK_BUFFER_SIZE 327680

void register_header_check_jpg(file_stat_t *file_stat);
int header_check_jpg(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Segment phase, then scan-data phase; each hands over to the other.
data_check_t data_check_jpg(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
data_check_t data_check_jpg2(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery);
void file_check_jpg(file_recovery_t *file_recovery);
void file_check_mpo(file_recovery_t *file_recovery);

// 0 when the DHT segment whose marker starts at index i, with size bytes (length + 2),
// is sound; 2 when it is not.
int jpg_check_dht(const unsigned char *buffer, const unsigned int buffer_size, const uint64_t i,
                  const uint64_t size);
// After a break in the marker chain at offset_error: the distance to the block where the
// chain resumes, in extra.
void jpg_search_marker(file_recovery_t *file_recovery);
// The file offset where the last picture of an MP index ends, or 0.  mp_header holds size
// bytes from the index's TIFF-style header, which lies at file offset mp_offset.
uint64_t check_mpo_le(const unsigned char *mp_header, const uint64_t mp_offset, const uint64_t size);
uint64_t check_mpo_be(const unsigned char *mp_header, const uint64_t mp_offset, const uint64_t size);

const char *mv_jpeg_version(void);

// file_tiff.h - TIFF and the camera raw formats built on it: the header checks, the size
// walk over a found file's image file directories, and two lookups on a TIFF structure in
// memory (where a tag's value lies, the picture's date) that the JPEG unit uses on Exif.
#pragma once

#include <cstdint>
#include <ctime>

#include "carve/filegen.h"

#define TIFF_TAG_STRIPOFFSETS 273
#define TIFF_TAG_STRIPBYTECOUNTS 279
#define TIFF_TAG_TILEOFFSETS 324
#define TIFF_TAG_TILEBYTECOUNTS 325
#define TIFF_TAG_SUBIFD 330
#define TIFF_TAG_JPEGIFOFFSET 513
#define TIFF_TAG_JPEGIFBYTECOUNT 514
#define TIFF_TAG_MAKE 271
#define TIFF_TAG_DATETIME 306
#define TIFF_TAG_IFD_POINTER 33424
#define TIFF_TAG_EXIFIFD 34665
#define TIFF_TAG_DATETIMEORIGINAL 36867
#define TIFF_TAG_DATETIMEDIGITIZED 36868
#define TIFF_TAG_IMAGEOFFSET 48320
#define TIFF_TAG_IMAGEBYTECOUNT 48321
#define TIFF_TAG_ALPHAOFFSET 48322
#define TIFF_TAG_ALPHABYTECOUNT 48323
#define TIFF_TAG_DNGVERSION 50706

// No potential error recorded by a lookup.
#define TIFF_NO_ERROR UINT64_MAX

// IFDs one size walk may read in all: a file check on crafted directories that point at
// each other ends after this many reads instead of after tens of millions.
#define TIFF_IFD_BUDGET 512

void register_header_check_tiff(file_stat_t *file_stat);
int header_check_tiff_le_new(const unsigned char *buffer, const unsigned int buffer_size,
                             const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                             file_recovery_t *file_recovery_new);
int header_check_tiff_be_new(const unsigned char *buffer, const unsigned int buffer_size,
                             const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                             file_recovery_t *file_recovery_new);

// Accepts a TIFF-based file whose little-endian IFD0 offset is at least 8, with the date
// and file_check_tiff (the units of the other TIFF-based formats).
int tiff_header_check_plain_le(const unsigned char *buffer, const unsigned int buffer_size,
                               file_recovery_t *file_recovery_new, const char *extension);

// The file check of every TIFF-based format: file_size from the IFD walk, or 0.
void file_check_tiff(file_recovery_t *file_recovery);
// The size the last file_check_tiff computed (0 after a failed read, all ones after a
// failed walk).
uint64_t tiff_last_calculated_file_size(void);

// Size walks of the found file from the IFD at diroff: the largest end offset referenced,
// or all ones on failure.  *budget counts down the IFDs still allowed to be read.
uint64_t header_check_tiff_le(file_recovery_t *file_recovery, const uint32_t diroff,
                              const unsigned int depth, const unsigned int count, unsigned int *budget);
uint64_t header_check_tiff_be(file_recovery_t *file_recovery, const uint32_t diroff,
                              const unsigned int depth, const unsigned int count, unsigned int *budget);

// Bytes of one value of a TIFF field type (1 for unknown types).
unsigned int type2size(const unsigned int type);

// Looks the tag up in IFD0, the Exif IFD and IFD1 of the TIFF structure at tiff (tiff_size
// readable bytes).  Returns 1 with the entry's value field in *value, or 0.  Every
// examined entry whose type is above 18 lowers *potential_error (an offset from tiff,
// TIFF_NO_ERROR for none) to three bytes into that entry.
int find_tag_value_from_tiff_header(const unsigned char *tiff, const unsigned int tiff_size,
                                    const unsigned int tag, uint32_t *value, uint64_t *potential_error);
// The same as an address: tiff + the value field, or NULL when the tag is missing or the
// value points past the buffer (only addresses inside [tiff, tiff + tiff_size] are formed).
// *potential_error is lowered as above, to an address inside the buffer.
const unsigned char *find_tag_from_tiff_header(const unsigned char *tiff, const unsigned int tiff_size,
                                               const unsigned int tag,
                                               const unsigned char **potential_error);
// The local time of the first usable of DateTimeOriginal, DateTimeDigitized and DateTime
// (as mktime gives it, -1 for an impossible date), or 0.
time_t get_date_from_tiff_header(const unsigned char *tiff, const unsigned int tiff_size);

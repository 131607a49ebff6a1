// file_riff.h - Resource Interchange File Format files, little-endian ("RIFF") and big-endian
// ("RIFX"): WAVE audio, AVI video (also longer than one RIFF chunk), WebP pictures,
// CorelDRAW drawings, animated cursors, CD audio tracks, RIFF MIDI, Qualcomm voice and
// project files.
#pragma once

#include <cstdint>

#include "carve/filegen.h"

// A list or RIFF chunk header: "RIFF" or "LIST", the size of what follows the size field,
// the form or list type.
typedef struct {
    uint32_t dwList;
    uint32_t dwSize;
    uint32_t dwFourCC;
} riff_list_header;

typedef struct {
    uint32_t dwFourCC;
    uint32_t dwSize;
} riff_chunk_header;

void register_header_check_riff(file_stat_t *file_stat);
int header_check_riff(const unsigned char *buffer, const unsigned int buffer_size,
                      const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                      file_recovery_t *file_recovery_new);
int header_check_rifx(const unsigned char *buffer, const unsigned int buffer_size,
                      const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                      file_recovery_t *file_recovery_new);
// The chain of RIFF chunks of an AVI: the first, then "AVIX" continuations.
data_check_t data_check_avi(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
// The frame chunks that follow an AVI whose RIFF chunk ends with an empty "movi" list.
data_check_t data_check_avi_stream(const unsigned char *buffer, const unsigned int buffer_size,
                                   file_recovery_t *file_recovery);
// The RIFF chunks and their nested lists must lie inside the data carved.
void file_check_avi(file_recovery_t *file_recovery);
// Rejects a file shorter than its size field; a longer one keeps its length.
void file_check_size_rifx(file_recovery_t *file_recovery);
// Walks the chunks between the file offsets start and end (the list's last byte), entering
// nested lists up to a depth of 5; a chunk that cannot be read sets offset_error.
void check_riff_list(file_recovery_t *file_recovery, const unsigned int depth, const uint64_t start,
                     const uint64_t end);

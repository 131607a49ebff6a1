// file_mp3.h - MPEG audio streams (MPEG-1, MPEG-2 and MPEG-2.5; Layer III signatures), with or
// without a leading ID3v2 tag, followed frame by frame through the tags players append.
#pragma once

#include "carve/filegen.h"

void register_header_check_mp3(file_stat_t *file_stat);
// A run of chained frame headers.
int header_check_mp3(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// An ID3v2 tag before the stream.
int header_check_id3(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// The zero padding after an ID3v2 tag, then the stream.
data_check_t data_check_id3(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
// Frames, ID3v1, Lyrics3 and APE tags and embedded picture blocks; the file ends at the first
// byte that is none of them.
data_check_t data_check_mp3(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
// The file check of a stream whose frames and tags the data checks followed: the size they
// give (the whole-file check of a guessed MP3 is keyed to it).
void file_check_mp3(file_recovery_t *file_recovery);
// Forgets the trailing structure being read across blocks (for tests; a new one is always
// set up before it is used).
void reset_mp3_state(void);

// flac_frames.h - a FLAC stream's frames followed from its first one: where each begins,
// its header checked against the stream's own description and its CRC-8, and where it ends
// (its CRC-16 holds there and the next frame's header follows, or the samples are all
// given). Shared by the end its structure places (structure_end.cpp) and the whole-file
// check of a written or guessed FLAC.
#pragma once

#include <cstdint>
#include <vector>

#include "evidence/structure_end.h"

// STREAMINFO, the stream's description: the first metadata block, 34 bytes.
struct flac_stream_info {
    uint32_t min_block = 0, max_block = 0; // samples per frame
    uint32_t min_frame = 0, max_frame = 0; // bytes per frame, 0 when not known
    uint32_t rate = 0;                     // Hz
    uint32_t channels = 0;
    uint32_t bits = 0;   // bits per sample
    uint64_t total = 0;  // samples per channel, 0 when not known
};

// The description in the 34 bytes of a STREAMINFO block; false when its fields cannot be
// a stream's (a block size below 16 or above its maximum, a rate of 0).
bool flac_stream_info_of(const unsigned char *block, flac_stream_info *out);

// What the walk of the frames found.
struct flac_walk {
    uint64_t end = 0;      // the end of the last frame followed
    uint64_t samples = 0;  // the samples of the frames followed, per channel
    uint64_t frames = 0;
    bool reached_total = false; // the frames gave every sample that STREAMINFO announces
    std::vector<uint64_t> starts; // each frame's offset, in order
    const char *why = nullptr;    // what stopped a walk that failed
};

// Follows the frames of the stream from offset from (the end of its metadata), of a file of
// size bytes read through reader. A frame ends at the first place past its header where its
// CRC-16 holds and a header of the next frame follows (its sync code, its CRC-8, its fields
// as STREAMINFO gives them and its number next in order). The last frame (the one whose
// samples complete the announced total, or, with no total, the one that reaches the file's
// end) ends at the file's end where its CRC-16 holds there, else at the first place it
// holds. A frame is looked for no further than its samples could take stored verbatim.
// True with w->end at the last frame's end; false (w->why) at the first frame that has no
// such end, or when the frames' samples are not the announced total.
bool flac_follow_frames(const structure_reader &reader, uint64_t size, uint64_t from, const flac_stream_info &info,
                        flac_walk *w);

// Where the metadata blocks of the FLAC whose first bytes reader gives end (the first
// frame's offset) and its STREAMINFO; false when it does not begin "fLaC" and STREAMINFO,
// or a block runs past size.
bool flac_metadata_end(const structure_reader &reader, uint64_t size, flac_stream_info *info, uint64_t *end);

// check_pool.h - what the whole-file checks keep on each thread from one file to the next:
// libjpeg's decompressor (made once, aborted between pictures) and zlib's inflate states
// (reset, not made again). The threads themselves are the program's pool
// (core/work_pool.h). Internal to the whole-file checks and their drivers.
#pragma once

#include <cstdio>

#include <jpeglib.h>
#include <zlib.h>

namespace carve_check {

// A decompressor of this thread. err is where it reports until the next decode sets its own.
struct kept_decompressor {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    bool made = false; // jpeg_create_decompress has run
};

// A decompressor of this thread's, not in use: made is false for a fresh one.
kept_decompressor *take_decompressor();
// Gives it back, aborted: what the picture held is freed, the tables and pools kept.
void give_decompressor(kept_decompressor *k);

// An inflate state of this thread's, reset for a zlib stream (a bare deflate stream with
// raw); nullptr when zlib cannot make one.
z_stream *take_inflate(bool raw);
void give_inflate(z_stream *z);

} // namespace carve_check

// file_inflate.h - the start of a deflate stream inflated inside a header check: one byte
// in and one byte of room out at a time, so that no more of the buffer is read than the
// output needs.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>

// Inflates from in (at most in_limit bytes) into out (out_size bytes, zeroed first; at most
// out_size - 1 are produced) until the output is full, the input limit is reached or the
// stream ends.  window_bits -15 reads raw deflate data, 0 a zlib stream with its header.
// Returns the count produced, or -1 when the stream cannot start, is corrupt or cannot be
// ended.
static inline int inflate_head(const unsigned char *in, const uint64_t in_limit, unsigned char *out,
                               const unsigned int out_size, const int window_bits) {
    memset(out, 0, out_size);
    z_stream s;
    memset(&s, 0, sizeof(s));
    s.next_in = const_cast<Bytef *>(in);
    s.next_out = out;
    if ((window_bits == 0 ? inflateInit(&s) : inflateInit2(&s, window_bits)) != Z_OK)
        return -1;
    while (s.total_out + 1 < out_size && s.total_in < in_limit) {
        s.avail_in = 1;
        s.avail_out = 1;
        const int res = inflate(&s, Z_NO_FLUSH);
        if (res == Z_STREAM_END)
            break;
        if (res != Z_OK) {
            inflateEnd(&s);
            return -1;
        }
    }
    const int produced = static_cast<int>(s.total_out);
    if (inflateEnd(&s) != Z_OK)
        return -1;
    return produced;
}

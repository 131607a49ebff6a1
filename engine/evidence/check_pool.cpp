// check_pool.cpp - the decoders and inflaters each thread keeps.
#include "evidence/check_pool.h"

#include <cstring>
#include <memory>
#include <vector>

namespace carve_check {

namespace {

// A thread keeps a few of each: a check takes one for each picture or stream it reads at a
// time (a PDF's DCT stream inside its inflated object stream takes two).
const size_t KEPT_EACH = 4;

void on_kept_error(j_common_ptr) {}

struct kept_on_thread {
    std::vector<std::unique_ptr<kept_decompressor>> decompressors;
    std::vector<z_stream *> inflates;
    ~kept_on_thread() {
        for (auto &k : decompressors)
            if (k->made) {
                k->cinfo.err = &k->err;
                jpeg_destroy_decompress(&k->cinfo);
            }
        for (z_stream *z : inflates) {
            inflateEnd(z);
            delete z;
        }
    }
};

kept_on_thread &kept() {
    thread_local kept_on_thread k;
    return k;
}

} // namespace

kept_decompressor *take_decompressor() {
    kept_on_thread &k = kept();
    if (!k.decompressors.empty()) {
        kept_decompressor *d = k.decompressors.back().release();
        k.decompressors.pop_back();
        return d;
    }
    kept_decompressor *d = new kept_decompressor();
    memset(&d->cinfo, 0, sizeof(d->cinfo));
    return d;
}

void give_decompressor(kept_decompressor *d) {
    if (d == nullptr)
        return;
    // From here on it reports to its own handlers (an abort reports nothing).
    d->cinfo.err = jpeg_std_error(&d->err);
    d->err.error_exit = on_kept_error;
    d->cinfo.client_data = nullptr;
    d->cinfo.src = nullptr;
    d->cinfo.progress = nullptr;
    kept_on_thread &k = kept();
    if (d->made)
        jpeg_abort_decompress(&d->cinfo);
    if (!d->made || k.decompressors.size() >= KEPT_EACH) {
        if (d->made)
            jpeg_destroy_decompress(&d->cinfo);
        delete d;
        return;
    }
    k.decompressors.emplace_back(d);
}

z_stream *take_inflate(const bool raw) {
    kept_on_thread &k = kept();
    const int bits = raw ? -MAX_WBITS : MAX_WBITS;
    while (!k.inflates.empty()) {
        z_stream *z = k.inflates.back();
        k.inflates.pop_back();
        if (inflateReset2(z, bits) == Z_OK)
            return z;
        inflateEnd(z);
        delete z;
    }
    z_stream *z = new z_stream();
    memset(z, 0, sizeof(*z));
    if (inflateInit2(z, bits) != Z_OK) {
        delete z;
        return nullptr;
    }
    return z;
}

void give_inflate(z_stream *z) {
    if (z == nullptr)
        return;
    kept_on_thread &k = kept();
    if (k.inflates.size() >= KEPT_EACH) {
        inflateEnd(z);
        delete z;
        return;
    }
    k.inflates.push_back(z);
}

} // namespace carve_check

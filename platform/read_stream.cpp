// read_stream.cpp - read-only streams over a caller's reader (glibc's fopencookie).
#include "read_stream.h"

#include <cerrno>

namespace {

// A seek drops the C library's buffer, and the readers of such streams jump about: a small
// buffer keeps each refill cheap.
const size_t STREAM_BUFFER = 8192;

// State of one stream, on the heap so that it lasts as long as the FILE. The buffer sits here
// because setvbuf keeps the pointer it is given; cookie_close frees both together.
struct ReadCookie {
    vtmv_read_source source;
    off64_t pos = 0;
    alignas(64) char buffer[STREAM_BUFFER];
};

ssize_t cookie_read(void *c, char *buf, size_t size) {
    auto *cookie = static_cast<ReadCookie *>(c);
    // The reader returns a plain count, so a failed read can only appear as a short count or, at
    // 0, as the end of the file.
    const size_t got = cookie->source.read_at(cookie->source.context, (uint64_t)cookie->pos, buf, size);
    cookie->pos += (off64_t)got;
    return (ssize_t)got;
}

ssize_t cookie_write(void *, const char *, size_t) {
    errno = EBADF;
    return -1;
}

int cookie_seek(void *c, off64_t *offset, int whence) {
    auto *cookie = static_cast<ReadCookie *>(c);
    off64_t base = 0;
    if (whence == SEEK_CUR)
        base = cookie->pos;
    else if (whence == SEEK_END)
        base = (off64_t)cookie->source.length(cookie->source.context);
    else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    // Refuses a target before byte 0: with base 100, -100 lands on 0 and -101 fails. A target past
    // the end is accepted.
    if (*offset < -base) {
        errno = EINVAL;
        return -1;
    }
    cookie->pos = base + *offset;
    *offset = cookie->pos;
    return 0;
}

int cookie_close(void *c) {
    auto *cookie = static_cast<ReadCookie *>(c);
    if (cookie->source.release != nullptr)
        cookie->source.release(cookie->source.context);
    delete cookie;
    return 0;
}

} // namespace

FILE *vtmv_read_stream(const vtmv_read_source &source) {
    auto *cookie = new ReadCookie;
    cookie->source = source;
    cookie_io_functions_t io = {cookie_read, cookie_write, cookie_seek, cookie_close};
    FILE *f = fopencookie(cookie, "r", io);
    if (f == nullptr) {
        // No stream exists to run cookie_close, so the cookie is freed here and the source stays
        // with the caller.
        delete cookie;
        return nullptr;
    }
    setvbuf(f, cookie->buffer, _IOFBF, sizeof(cookie->buffer));
    return f;
}

// fs_bytes.cpp - the block read shared by the recognisers.
#include "fs/fs_bytes.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Supplies the recognisers with heap blocks read from disk, which the caller frees, and with
// bounded appending to text fields.
unsigned char *fs_read_block(disk_t *disk, const uint32_t count, const uint64_t offset,
                             const uint32_t alloc_size) {
    unsigned char *buffer =
        static_cast<unsigned char *>(MALLOC(alloc_size > count ? alloc_size : count));
    if (disk->pread(disk, buffer, count, offset) != static_cast<int>(count)) {
        free(buffer);
        return nullptr;
    }
    return buffer;
}

void fs_append(char *text, const size_t size, const char *format, ...) {
    const size_t len = strnlen(text, size);
    // Stops when the field is full or has no terminator within size. With size 8, length 7 adds
    // nothing and length 5 leaves room for two characters.
    if (len + 1 >= size)
        return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(text + len, size - len, format, ap);
    va_end(ap);
}

// read_stream.h - a read-only C stream whose bytes come from the caller's own reader, for
// code that hands a FILE to readers written for files (fseek, fread) while the bytes live
// elsewhere (on a disk, read back on demand).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct vtmv_read_source {
    void *context;
    // Up to size bytes at offset into buffer: the count placed, 0 at or past the end.
    size_t (*read_at)(void *context, uint64_t offset, void *buffer, size_t size);
    // The stream's length, for seeks from the end.
    uint64_t (*length)(void *context);
    // Called once when the stream is closed (may be NULL).
    void (*release)(void *context);
};

// A stream over source, opened for reading only (writes fail); NULL when it cannot be made,
// release then not called.
FILE *vtmv_read_stream(const vtmv_read_source &source);

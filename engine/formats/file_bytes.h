// file_bytes.h - fields of found files read from byte buffers by offset, unaligned, in
// either byte order.  Offsets are 64-bit so that sums of on-disk values never wrap before
// the caller compares them with the buffer's size.
#pragma once

#include <cstdint>

static inline uint16_t fb_le16(const unsigned char *p, const uint64_t off) {
    return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}
static inline uint32_t fb_le32(const unsigned char *p, const uint64_t off) {
    return static_cast<uint32_t>(p[off]) | (static_cast<uint32_t>(p[off + 1]) << 8) |
           (static_cast<uint32_t>(p[off + 2]) << 16) | (static_cast<uint32_t>(p[off + 3]) << 24);
}
static inline uint16_t fb_be16(const unsigned char *p, const uint64_t off) {
    return static_cast<uint16_t>((p[off] << 8) | p[off + 1]);
}
static inline uint32_t fb_be32(const unsigned char *p, const uint64_t off) {
    return (static_cast<uint32_t>(p[off]) << 24) | (static_cast<uint32_t>(p[off + 1]) << 16) |
           (static_cast<uint32_t>(p[off + 2]) << 8) | static_cast<uint32_t>(p[off + 3]);
}
static inline uint64_t fb_be64(const unsigned char *p, const uint64_t off) {
    return (static_cast<uint64_t>(fb_be32(p, off)) << 32) | fb_be32(p, off + 4);
}
static inline uint64_t fb_le64(const unsigned char *p, const uint64_t off) {
    return (static_cast<uint64_t>(fb_le32(p, off + 4)) << 32) | fb_le32(p, off);
}
// In the byte order be (1 big-endian, 0 little-endian).
static inline uint16_t fb_u16(const unsigned char *p, const uint64_t off, const int be) {
    return be ? fb_be16(p, off) : fb_le16(p, off);
}
static inline uint32_t fb_u32(const unsigned char *p, const uint64_t off, const int be) {
    return be ? fb_be32(p, off) : fb_le32(p, off);
}

// Walks of records whose sizes come from the data.  The offset after a record of step bytes
// that starts at pos, or 0 when the step does not move the walk forward or the end lies at
// or beyond 2^63: no file on a disk reaches that far, and it keeps later sums of an offset
// with a window or header length from wrapping.
#define FB_OFFSET_LIMIT (static_cast<uint64_t>(1) << 63)
static inline uint64_t fb_next(const uint64_t pos, const uint64_t step) {
    if (step == 0 || pos >= FB_OFFSET_LIMIT || step >= FB_OFFSET_LIMIT - pos)
        return 0;
    return pos + step;
}

// The value of a hexadecimal digit (either case), or -1.
static inline int fb_hex_value(const unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

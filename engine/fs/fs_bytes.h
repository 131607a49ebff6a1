// fs_bytes.h - reading on-disk fields from byte buffers: unaligned, in either byte order.
//
// The recognisers read superblocks by byte offset so that no structure layout, padding or
// host byte order can change what a field means.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/common.h"
#include "disk/hdaccess.h"

static inline uint16_t fs_le16(const void *p, const unsigned int off) {
    const unsigned char *b = static_cast<const unsigned char *>(p) + off;
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
static inline uint32_t fs_le32(const void *p, const unsigned int off) {
    const unsigned char *b = static_cast<const unsigned char *>(p) + off;
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
static inline uint64_t fs_le64(const void *p, const unsigned int off) {
    return static_cast<uint64_t>(fs_le32(p, off)) | (static_cast<uint64_t>(fs_le32(p, off + 4)) << 32);
}
static inline uint16_t fs_be16(const void *p, const unsigned int off) {
    const unsigned char *b = static_cast<const unsigned char *>(p) + off;
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
static inline uint32_t fs_be32(const void *p, const unsigned int off) {
    const unsigned char *b = static_cast<const unsigned char *>(p) + off;
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
static inline uint64_t fs_be64(const void *p, const unsigned int off) {
    return (static_cast<uint64_t>(fs_be32(p, off)) << 32) | static_cast<uint64_t>(fs_be32(p, off + 4));
}
static inline uint8_t fs_u8(const void *p, const unsigned int off) {
    return static_cast<const unsigned char *>(p)[off];
}
static inline const char *fs_str(const void *p, const unsigned int off) {
    return reinterpret_cast<const char *>(p) + off;
}
static inline uint32_t fs_swap32(const uint32_t v) {
    return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}
static inline uint64_t fs_swap64(const uint64_t v) {
    return (static_cast<uint64_t>(fs_swap32(static_cast<uint32_t>(v))) << 32) |
           fs_swap32(static_cast<uint32_t>(v >> 32));
}
// 1 when v is a non-zero power of two.
static inline int fs_is_power2(const uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A GUID given in its text form's numbers, stored in the on-disk (mixed-endian) layout.
static inline efi_guid_t fs_guid(const uint32_t a, const uint16_t b, const uint16_t c,
                                 const uint8_t d0, const uint8_t d1, const uint8_t n0,
                                 const uint8_t n1, const uint8_t n2, const uint8_t n3,
                                 const uint8_t n4, const uint8_t n5) {
    efi_guid_t g;
    g.time_low = a;
    g.time_mid = b;
    g.time_hi_and_version = c;
    g.clock_seq_hi_and_reserved = d0;
    g.clock_seq_low = d1;
    g.node[0] = n0;
    g.node[1] = n1;
    g.node[2] = n2;
    g.node[3] = n3;
    g.node[4] = n4;
    g.node[5] = n5;
    return g;
}
// The 16 bytes of an on-disk identifier copied as they are stored.
static inline void fs_copy_uuid(efi_guid_t *dst, const void *p, const unsigned int off) {
    std::memcpy(dst, static_cast<const unsigned char *>(p) + off, sizeof(*dst));
}

// GPT partition types the recognisers set.
#define FS_GPT_BASIC_DATA fs_guid(0xEBD0A0A2, 0xB9E5, 0x4433, 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7)
#define FS_GPT_LINUX_SWAP fs_guid(0x0657FD6D, 0xA4AB, 0x43C4, 0x84, 0xE5, 0x09, 0x33, 0xC8, 0x4B, 0x4F, 0x4F)
#define FS_GPT_LINUX_RAID fs_guid(0xA19D880F, 0x05FC, 0x4D3B, 0xA0, 0x06, 0x74, 0x3F, 0x0F, 0x84, 0x91, 0x1E)
#define FS_GPT_LINUX_LVM fs_guid(0xE6D6D379, 0xF507, 0x44C2, 0xA2, 0x3C, 0x23, 0x8F, 0x2A, 0x3D, 0xF9, 0x28)
#define FS_GPT_MAC_HFS fs_guid(0x48465300, 0x0000, 0x11AA, 0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC)
#define FS_GPT_SOLARIS_ROOT fs_guid(0x6A85CF4D, 0x1DD2, 0x11B2, 0x99, 0xA6, 0x08, 0x00, 0x20, 0x73, 0x66, 0x31)
#define FS_GPT_SOLARIS_VAR fs_guid(0x6A8EF2E9, 0x1DD2, 0x11B2, 0x99, 0xA6, 0x08, 0x00, 0x20, 0x73, 0x66, 0x31)
#define FS_GPT_SOLARIS_USR fs_guid(0x6A898CC3, 0x1DD2, 0x11B2, 0x99, 0xA6, 0x08, 0x00, 0x20, 0x73, 0x66, 0x31)
#define FS_GPT_SOLARIS_HOME fs_guid(0x6A90BA39, 0x1DD2, 0x11B2, 0x96, 0xA6, 0x08, 0x00, 0x20, 0x73, 0x66, 0x31)

// The cylinder, head and sector of a byte offset, as three printf arguments for "%u/%u/%u".
#define FS_CHS(disk, offset) offset2cylinder((disk), (offset)), offset2head((disk), (offset)), offset2sector((disk), (offset))

// The disk's sector size, 512 without a disk (callers validating carved bytes pass none).
static inline uint32_t fs_sector_size(const disk_t *disk) { return disk != nullptr ? disk_sector_size(disk) : 512; }

// Appends printf-style text to a fixed text field, never past its end.
void fs_append(char *text, const size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Reads count bytes at offset into a fresh zero-filled buffer of alloc_size (>= count)
// bytes; NULL (nothing to free) when the read comes back short.
unsigned char *fs_read_block(disk_t *disk, const uint32_t count, const uint64_t offset,
                             const uint32_t alloc_size);

// file_elf.cpp - ELF objects: 7F "ELF" and the class byte; the minimum size reaches the
// farther of the program and section header tables.
#include "formats/file_elf.h"

#include "carve/file_list.h"
#include "formats/file_bytes.h"

// Recognises both ELF classes in either byte order and derives only a minimum size, setting no
// check that would find the end of the file.
static const unsigned char elf32_header[5] = {0x7F, 'E', 'L', 'F', 0x01};
static const unsigned char elf64_header[5] = {0x7F, 'E', 'L', 'F', 0x02};

void register_header_check_elf(file_stat_t *file_stat) {
    register_header_check(0, elf32_header, sizeof(elf32_header), header_check_elf, file_stat);
    register_header_check(0, elf64_header, sizeof(elf64_header), header_check_elf, file_stat);
}

// Joins two 32-bit halves; the high one comes first in big-endian files.
static uint64_t elf_u64(const unsigned char *p, const uint64_t off, const int be) {
    const uint64_t lo = fb_u32(p, off + (be ? 4 : 0), be);
    const uint64_t hi = fb_u32(p, off + (be ? 0 : 4), be);
    return (hi << 32) | lo;
}

int header_check_elf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    if (buffer_size < 48 || (buffer[5] != 1 && buffer[5] != 2))
        return 0;
    const int be = buffer[5] == 2;
    // The version, read in the file's own order: a wrong order byte would turn 1 into 0x01000000
    // and fail.
    if (fb_u32(buffer, 20, be) != 1)
        return 0;
    uint64_t phoff;
    uint64_t shoff;
    // 32-bit files keep the two table offsets at 28 and 32, 64-bit ones at 32 and 40, hence the
    // 48-byte minimum above.
    if (buffer[4] == 1) {
        phoff = fb_u32(buffer, 28, be);
        shoff = fb_u32(buffer, 32, be);
    } else {
        phoff = elf_u64(buffer, 32, be);
        shoff = elf_u64(buffer, 40, be);
    }
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_elf.extension;
    // This is where the farther table starts, not where it ends.
    file_recovery_new->min_filesize = phoff > shoff ? phoff : shoff;
    return 1;
}

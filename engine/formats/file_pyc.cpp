// file_pyc.cpp - compiled Python scripts: a version magic and CR LF, the source's time,
// then the code object ('c').
#include "formats/file_pyc.h"

#include <initializer_list>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Recognises compiled scripts by one of fourteen four-byte magics at offset 0, which all lead to
// the same header check. That check wants a 'c' byte at 8 with three zero bytes behind it, then
// fills in the extension and the time. It sets neither a size nor a file check.
static const unsigned char pyc_15_magic[4] = {0x99, 0x4E, 0x0D, 0x0A};
static const unsigned char pyc_16_magic[4] = {0x87, 0xC6, 0x0D, 0x0A};
static const unsigned char pyc_20_magic[4] = {0x2A, 0xEB, 0x0D, 0x0A};
static const unsigned char pyc_21_magic[4] = {0x2D, 0xED, 0x0D, 0x0A};
static const unsigned char pyc_22_magic[4] = {0x3B, 0xF2, 0x0D, 0x0A};
static const unsigned char pyc_23_magic[4] = {0x6D, 0xF2, 0x0D, 0x0A};
static const unsigned char pyc_24_magic[4] = {0xB3, 0xF2, 0x0D, 0x0A};
static const unsigned char pyc_25_magic[4] = {0xD1, 0xF2, 0x0D, 0x0A};
static const unsigned char pyc_26_magic[4] = {0x03, 0xF3, 0x0D, 0x0A};
static const unsigned char pyc_30_magic[4] = {0x3B, 0x0C, 0x0D, 0x0A};
static const unsigned char pyc_31_magic[4] = {0x4F, 0x0C, 0x0D, 0x0A};
static const unsigned char pyc_32_magic[4] = {0x6C, 0x0C, 0x0D, 0x0A};
static const unsigned char pyc_33_magic[4] = {0x9E, 0x0C, 0x0D, 0x0A};
static const unsigned char pyc_34_magic[4] = {0xEE, 0x0C, 0x0D, 0x0A};

int header_check_pyc(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The length test comes first: 12 bytes are just enough to read up to index 11.
    if (buffer_size < 12 || buffer[8] != 'c' || buffer[9] != 0 || buffer[10] != 0 || buffer[11] != 0)
        return 0;
    file_accept(file_recovery_new, file_hint_pyc.extension);
    // The four little-endian bytes at 4 are taken as a signed number: 00 00 00 60 gives
    // 1610612736, while FF FF FF FF gives -1.
    file_recovery_new->time = static_cast<int32_t>(fb_le32(buffer, 4));
    return 1;
}

void register_header_check_pyc(file_stat_t *file_stat) {
    // A magic missing from this list is never looked for. The length is written as 4 because
    // sizeof(magic) would give the size of a pointer.
    for (const unsigned char *magic : {pyc_15_magic, pyc_16_magic, pyc_20_magic, pyc_21_magic, pyc_22_magic,
                                       pyc_23_magic, pyc_24_magic, pyc_25_magic, pyc_26_magic, pyc_30_magic,
                                       pyc_31_magic, pyc_32_magic, pyc_33_magic, pyc_34_magic})
        register_header_check(0, magic, 4, &header_check_pyc, file_stat);
}

// file_d2s.cpp - Diablo II saved characters: 55 AA 55 AA, the version 0x60, the file's size
// at 8 and the character's name at 20.
#include "formats/file_d2s.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char header_d2s[8] = {0x55, 0xAA, 0x55, 0xAA, 0x60, 0x00, 0x00, 0x00};

// Puts the character's name into the recorded name, keeping the extension.
static void file_rename_d2s(file_recovery_t *file_recovery) {
    unsigned char buffer[512];
    const size_t read = file_read_recorded(file_recovery, buffer, sizeof(buffer));
    if (read == 0)
        return;
    file_rename(file_recovery, buffer, static_cast<int>(read), 20, nullptr, 1);
}

static int header_check_d2s(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 12)
        return 0;
    const uint32_t size = fb_le32(buffer, 8);
    if (size < 20)
        return 0;
    file_accept_size(file_recovery_new, file_hint_d2s.extension, size);
    file_recovery_new->file_rename = &file_rename_d2s;
    return 1;
}

void register_header_check_d2s(file_stat_t *file_stat) {
    register_header_check(0, header_d2s, sizeof(header_d2s), &header_check_d2s, file_stat);
}

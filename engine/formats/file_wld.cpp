// file_wld.cpp - Terraria worlds, maps and players: the file type follows the "relogic" mark.
#include "formats/file_wld.h"

#include <cstdio>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Chooses the extension from the type byte right after the signature, and refuses types other than
// 1, 2 and 3. Only worlds get a rename step, which later reopens the recovered file to fetch the
// name stored in it.
static const unsigned char wld_header[10] = {0, 0, 0, 'r', 'e', 'l', 'o', 'g', 'i', 'c'};

void register_header_check_wld(file_stat_t *file_stat) {
    // Byte 0 is left unchecked; the ten signature bytes fill 1 to 10, which puts the type at 11.
    register_header_check(1, wld_header, sizeof(wld_header), &header_check_wld, file_stat);
}

int header_check_wld(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 12)
        return 0;
    switch (buffer[11]) {
    case 1:
        return file_accept(file_recovery_new, "map");
    case 2:
        file_accept(file_recovery_new, file_hint_wld.extension);
        file_recovery_new->file_rename = &file_rename_wld;
        return 1;
    case 3:
        return file_accept(file_recovery_new, "plr");
    default:
        return 0;
    }
}

// Names a world after the length-prefixed world name its header points to.
void file_rename_wld(file_recovery_t *file_recovery) {
    FILE *file = fopen(file_recovery->filename, "rb");
    if (file == nullptr)
        return;
    unsigned char buffer[256];
    unsigned int got = 0;
    // The four bytes at 26 give the offset of the name. If a seek or the first read fails, got
    // stays 0 and the file keeps its name.
    if (my_fseek(file, 26, SEEK_SET) >= 0 && fread(buffer, 4, 1, file) == 1 &&
        my_fseek(file, fb_le32(buffer, 0), SEEK_SET) >= 0)
        got = static_cast<unsigned int>(fread(buffer, 1, sizeof(buffer), file));
    fclose(file);
    if (got < 2)
        return;
    unsigned int length = buffer[0];
    // The first byte read is the length, so at most got - 1 characters follow: with 11 bytes read,
    // a length of 20 becomes 10.
    if (length > got - 1)
        length = got - 1;
    file_rename(file_recovery, buffer + 1, static_cast<int>(length), 0, nullptr, 1);
}

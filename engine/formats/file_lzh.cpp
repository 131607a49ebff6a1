// file_lzh.cpp - LHA and LArc archives: the method id ("-lh5-"...) at 2, the header level
// at 20; a level-0 archive is named after its first member.
#include "formats/file_lzh.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Recognises archives by a method id at offset 2, then lets the header level decide what else must
// hold. Levels 0 and 1 each have one more field to pass, while level 2 is accepted as it is. Only
// level 0 installs file_rename_level0, which later reads the name back from the recorded file.
static const unsigned char lzh_methods[11][5] = {
    {'-', 'l', 'h', '0', '-'}, {'-', 'l', 'h', '1', '-'}, {'-', 'l', 'h', '2', '-'}, {'-', 'l', 'h', '3', '-'},
    {'-', 'l', 'h', '4', '-'}, {'-', 'l', 'h', '5', '-'}, {'-', 'l', 'h', '6', '-'}, {'-', 'l', 'h', '7', '-'},
    {'-', 'l', 'h', 'd', '-'}, {'-', 'l', 'z', 's', '-'}, {'-', 'l', 'z', '4', '-'}};

#define LZH_LEVEL 20
// Level 0: the header size at 0, the name length at 21, the name from 22 on.
#define LZH_NAME_LENGTH 21
#define LZH_NAME 22

int header_check_lzh(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < LZH_NAME)
        return 0;
    switch (buffer[LZH_LEVEL]) {
    case 0:
        // The header size must equal the name length plus 22, so an 8-byte name needs 30. The sum
        // is an int and does not wrap, so names longer than 233 bytes never match.
        if (buffer[0] != buffer[LZH_NAME_LENGTH] + LZH_NAME)
            return 0;
        file_accept(file_recovery_new, file_hint_lzh.extension);
        file_recovery_new->file_rename = &file_rename_level0;
        return 1;
    case 1:
        if (buffer[19] != 0x20)
            return 0;
        return file_accept(file_recovery_new, file_hint_lzh.extension);
    case 2:
        return file_accept(file_recovery_new, file_hint_lzh.extension);
    default:
        return 0;
    }
}

void file_rename_level0(file_recovery_t *file_recovery) {
    unsigned char buffer[512];
    const size_t read = file_read_recorded(file_recovery, buffer, sizeof(buffer));
    // The first test protects the read of the length byte in the second. At most 255 + 22 = 277
    // bytes are needed, which the 512-byte buffer holds.
    if (read < LZH_NAME || read < static_cast<size_t>(buffer[LZH_NAME_LENGTH]) + LZH_NAME)
        return;
    const unsigned int name_length = buffer[LZH_NAME_LENGTH];
    unsigned int length = 0;
    // The name is cut at its first dot or zero byte: README.TXT gives a length of 6.
    while (length < name_length && buffer[LZH_NAME + length] != '.' && buffer[LZH_NAME + length] != 0)
        length++;
    file_rename(file_recovery, buffer + LZH_NAME, static_cast<int>(length), 0, nullptr, 1);
}

void register_header_check_lzh(file_stat_t *file_stat) {
    // The rows have no terminating zero, so the length 5 is passed explicitly.
    for (const unsigned char *method : lzh_methods)
        register_header_check(2, method, 5, &header_check_lzh, file_stat);
}

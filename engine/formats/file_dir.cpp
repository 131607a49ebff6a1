// file_dir.cpp - FAT subdirectory clusters (the "." and ".." entries).
#include "formats/file_dir.h"

#include <cstdio>
#include <cstring>

#include "carve/file_list.h"
#include "core/common.h"
#include "formats/file_accept.h"
#include "fs/fat_common.h"
#include "fs/fs_bytes.h"

// Claims a directory cluster by its "." entry, cuts it to one block and names it after its
// cluster. header_check_dir sets the three callbacks on the new record: data_check_fatdir fixes
// the size, file_check_size is the file check, and file_rename_fatdir rereads the first entry for
// the name.
static const unsigned char dir_signature[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

void register_header_check_dir(file_stat_t *file_stat) {
    register_header_check(0, dir_signature, sizeof(dir_signature), header_check_dir, file_stat);
}

int header_check_dir(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    // The subfolders of a whole FAT volume being carved are part of it: the volume goes on
    // as long as its size reaches past this block.
    if (file_in_progress_covers(file_recovery, &file_hint_fat))
        return 0;
    // Two 32-byte entries, "." and "..", must be present before is_fat_directory looks at them.
    if (buffer_size < 64 || is_fat_directory(buffer) == 0)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_dir.extension;
    file_recovery_new->data_check = data_check_fatdir;
    file_recovery_new->file_check = file_check_size;
    file_recovery_new->file_rename = file_rename_fatdir;
    // The time at 22 and the date at 24 belong to the "." entry.
    file_recovery_new->time = date_dos2unix(fs_le16(buffer, 22), fs_le16(buffer, 24));
    return 1;
}

data_check_t data_check_fatdir(const unsigned char *, const unsigned int buffer_size,
                               file_recovery_t *file_recovery) {
    // Half the buffer is one block, and stopping at the first call keeps later blocks out.
    file_recovery->calculated_file_size = buffer_size / 2;
    return DC_STOP;
}

void file_rename_fatdir(file_recovery_t *file_recovery) {
    unsigned char buffer[512];
    char name[32];
    if (file_read_recorded(file_recovery, buffer, sizeof(buffer)) < 32)
        return;
    struct msdos_dir_entry entry;
    // Copying the bytes avoids reading the structure through a possibly misaligned pointer.
    std::memcpy(&entry, buffer, sizeof(entry));
    snprintf(name, sizeof(name), "cluster_%u", fat_get_cluster_from_entry(&entry));
    file_rename(file_recovery, name, static_cast<int>(std::strlen(name)), 0, nullptr, 1);
}

// file_mft.cpp - NTFS file records ("FILE"), as long as their allocated size, named after
// their record number.
#include "formats/file_mft.h"

#include <cstdio>

#include "carve/file_list.h"
#include "formats/file_bytes.h"

// Carves single file records, taking both size and name from the record's own header. The header
// check tests that the header's offsets and sizes agree, then stores the allocated size and hooks
// in the size checks and file_rename_mft, which reads the number back from the recorded file.
static const unsigned char mft_header[4] = {'F', 'I', 'L', 'E'};

void register_header_check_mft(file_stat_t *file_stat) {
    register_header_check(0, mft_header, sizeof(mft_header), header_check_mft, file_stat);
}

int header_check_mft(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    if (buffer_size < 48)
        return 0;
    const uint32_t usa_ofs = fb_le16(buffer, 4);
    const uint32_t usa_count = fb_le16(buffer, 6);
    const uint32_t attrs_offset = fb_le16(buffer, 20);
    const uint32_t bytes_in_use = fb_le32(buffer, 24);
    const uint32_t bytes_allocated = fb_le32(buffer, 28);
    // The fields must be in order: attributes start on a multiple of 8, before the end of the used
    // bytes, which fit the allocated ones. Offset 56, 416 used and 1024 allocated pass.
    if (usa_ofs + usa_count > attrs_offset || attrs_offset < 42 || attrs_offset % 8 != 0 ||
        attrs_offset >= bytes_in_use || bytes_in_use > bytes_allocated)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_mft.extension;
    file_recovery_new->calculated_file_size = bytes_allocated;
    file_recovery_new->data_check = &data_check_size;
    file_recovery_new->file_check = &file_check_size;
    file_recovery_new->file_rename = &file_rename_mft;
    return 1;
}

void file_rename_mft(file_recovery_t *file_recovery) {
    unsigned char buffer[512];
    const size_t read = file_read_recorded(file_recovery, buffer, sizeof(buffer));
    if (read <= 53)
        return;
    // The longest result, "record_4294967295", takes 17 characters and fits with its terminator.
    char name[32];
    const int length = snprintf(name, sizeof(name), "record_%u", fb_le32(buffer, 44));
    if (length <= 0)
        return;
    file_rename(file_recovery, name, length, 0, nullptr, 1);
}

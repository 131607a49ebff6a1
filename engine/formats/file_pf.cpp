// file_pf.cpp - Windows prefetch files ("SCCA"), sized by their header and named after the
// program they describe.
#include "formats/file_pf.h"

#include "carve/file_list.h"
#include "formats/file_bytes.h"

static const unsigned char pf_header[7] = {0x00, 0x00, 0x00, 'S', 'C', 'C', 'A'};

// The header: version, "SCCA", unknown, size (at 12), program name (60 bytes of UTF-16LE
// at 16), hash, unknown.
#define PF_HEADER_SIZE 84
#define PF_NAME_OFFSET 16
#define PF_NAME_SIZE 60

void register_header_check_pf(file_stat_t *file_stat) {
    register_header_check(1, pf_header, sizeof(pf_header), header_check_pf, file_stat);
}

int header_check_pf(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int, const file_recovery_t *,
                    file_recovery_t *file_recovery_new) {
    if (buffer_size < 16)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_pf.extension;
    file_recovery_new->calculated_file_size = fb_le32(buffer, 12);
    file_recovery_new->data_check = &data_check_size;
    file_recovery_new->file_check = &file_check_size;
    file_recovery_new->file_rename = &file_rename_pf;
    return 1;
}

// Only the recorded name of the found file may change: nothing on disk is renamed.
void file_rename_pf(file_recovery_t *file_recovery) {
    unsigned char buffer[PF_HEADER_SIZE];
    if (file_read_recorded(file_recovery, buffer, sizeof(buffer)) != sizeof(buffer))
        return;
    file_rename_unicode(file_recovery, buffer + PF_NAME_OFFSET, PF_NAME_SIZE, 0, "pf", 0);
}

// file_rpm.cpp - RPM packages: a 96-byte big-endian lead (magic ED AB EE DB, version 3,
// type, package name at 10, signature type at 78).
#include "formats/file_rpm.h"

#include <cstdio>

#include "carve/file_list.h"
#include "fs/fs_bytes.h"

// Accepts a block whose lead has a known type, a known signature type and a non-empty name, then
// hooks file_rename_rpm, which reads the lead again from the recorded file to name it.
#define RPM_LEAD_SIZE 96
#define RPM_NAME 10
#define RPM_NAME_SIZE 66

static const unsigned char rpm_header[5] = {0xED, 0xAB, 0xEE, 0xDB, 0x03};

void register_header_check_rpm(file_stat_t *file_stat) {
    register_header_check(0, rpm_header, sizeof(rpm_header), header_check_rpm, file_stat);
}

int header_check_rpm(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < RPM_LEAD_SIZE)
        return 0;
    const uint16_t type = fs_be16(buffer, 6);
    const uint16_t signature_type = fs_be16(buffer, 78);
    if (type != 0 && type != 1)
        return 0;
    if (signature_type != 0 && signature_type != 1 && signature_type != 5)
        return 0;
    if (buffer[RPM_NAME] == 0)
        return 0;
    // The reset comes before the assignments so that it cannot undo them.
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_rpm.extension;
    file_recovery_new->min_filesize = 128;
    file_recovery_new->file_rename = file_rename_rpm;
    return 1;
}

void file_rename_rpm(file_recovery_t *file_recovery) {
    unsigned char lead[RPM_LEAD_SIZE];
    // A file too short to hold a whole lead keeps the name it has.
    if (file_read_recorded(file_recovery, lead, sizeof(lead)) != sizeof(lead))
        return;
    // The name field covers bytes 10 to 75, so it stays inside the 96 bytes read.
    file_rename(file_recovery, lead + RPM_NAME, RPM_NAME_SIZE, 0, file_hint_rpm.extension, 0);
}

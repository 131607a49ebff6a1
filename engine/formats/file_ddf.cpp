// file_ddf.cpp - DIDSON sonar data, versions 3 to 5, with the recording time of the header.
#include "formats/file_ddf.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "formats/file_digits.h"

// Checks two header fields according to the version, then accepts through ddf_accept, which also
// records the time. Versions 3 and 4 share a check, while version 5 has one that allows more
// values. The time is optional: a header without it is still accepted, with time 0.
static const char ddf3_header[] = "DDF\x03";
static const char ddf4_header[] = "DDF\x04";
static const char ddf5_header[] = "DDF\x05";

// The time written as YYYY-MM-DD_HHMMSS at 63, or 0 without that pattern.
static int32_t ddf_time(const unsigned char *buffer, const unsigned int buffer_size) {
    // The seconds end at byte 79, hence 80 bytes. In "2009-05-14_101530" the separators fall at
    // 67, 70 and 73.
    if (buffer_size < 80 || buffer[67] != '-' || buffer[70] != '-' || buffer[73] != '_')
        return 0;
    return fd_local_time(fd_number(buffer, 63, 4), fd_number(buffer, 68, 2), fd_number(buffer, 71, 2),
                         fd_number(buffer, 74, 2), fd_number(buffer, 76, 2), fd_number(buffer, 78, 2));
}

static int ddf_accept(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_ddf.extension);
    file_recovery_new->time = ddf_time(buffer, buffer_size);
    return 1;
}

static int header_check_ddf34(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The second field takes bytes 24 to 27. A buffer of 28 to 79 bytes can thus be accepted
    // without a time.
    if (buffer_size < 28)
        return 0;
    const uint32_t v16 = fb_le32(buffer, 16);
    if ((v16 != 0x30 && v16 != 0x60) || fb_le32(buffer, 24) != 512)
        return 0;
    return ddf_accept(buffer, buffer_size, file_recovery_new);
}

static int header_check_ddf5(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 28)
        return 0;
    const uint32_t v16 = fb_le32(buffer, 16);
    const uint32_t v24 = fb_le32(buffer, 24);
    // Here the field at 24 may lie anywhere from 512 to 4096, where versions 3 and 4 want exactly
    // 512.
    if ((v16 != 0x30 && v16 != 0x40 && v16 != 0x60 && v16 != 0x80) || v24 < 512 || v24 > 4096)
        return 0;
    return ddf_accept(buffer, buffer_size, file_recovery_new);
}

void register_header_check_ddf(file_stat_t *file_stat) {
    register_header_check(0, ddf3_header, 4, &header_check_ddf34, file_stat);
    register_header_check(0, ddf4_header, 4, &header_check_ddf34, file_stat);
    register_header_check(0, ddf5_header, 4, &header_check_ddf5, file_stat);
}

// file_mxf.cpp - Material Exchange Format.  A packet is a 16-byte key starting 06 0E 2B 34,
// a BER length (one byte below 0x80, or 0x81 to 0x84 followed by that many big-endian
// length bytes) and the value.  The header partition pack gives, as a big-endian 64-bit
// value at 24 of the pack, the file offset of the footer partition; the packets from there
// on end the file.
#include "formats/file_mxf.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_walk.h"

static const unsigned char mxf_header[11] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02};

#define MXF_KEY_SIZE 16u
// Where the footer partition's offset lies in a partition pack.
#define MXF_FOOTER_PARTITION 24u

int header_check_mxf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // The header partition, closed and complete.
    if (buffer_size < 64 || buffer[13] != 0x02 || buffer[14] != 0x04)
        return 0;
    unsigned int pack = MXF_KEY_SIZE + 1;
    if (buffer[16] >= 0x81 && buffer[16] <= 0x84)
        pack += buffer[16] - 0x80;
    else if (buffer[16] >= 0x80)
        return 0;
    file_accept(file_recovery_new, file_hint_mxf.extension);
    file_recovery_new->calculated_file_size = fb_be64(buffer, pack + MXF_FOOTER_PARTITION);
    file_recovery_new->data_check = &data_check_mxf;
    file_recovery_new->file_check = &file_check_size;
    return 1;
}

data_check_t data_check_mxf(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    uint64_t i = 0;
    while (fw_record_in_window(file_recovery->calculated_file_size, file_recovery->file_size, half,
                               MXF_KEY_SIZE - 1, &i)) {
        if (std::memcmp(buffer + i, mxf_header, 4) != 0)
            return DC_STOP;
        // The whole length field must lie in the window: else it is read in the next call.
        if (i + MXF_KEY_SIZE >= buffer_size)
            break;
        const unsigned char first = buffer[i + MXF_KEY_SIZE];
        uint64_t field = 1;
        uint64_t length = first;
        if (first >= 0x81 && first <= 0x84) {
            field += first - 0x80;
            if (i + MXF_KEY_SIZE + field > buffer_size)
                break;
            length = 0;
            for (uint64_t k = 1; k < field; k++)
                length = (length << 8) | buffer[i + MXF_KEY_SIZE + k];
        }
        file_recovery->calculated_file_size += MXF_KEY_SIZE + field + length;
    }
    return DC_CONTINUE;
}

void register_header_check_mxf(file_stat_t *file_stat) {
    register_header_check(0, mxf_header, sizeof(mxf_header), &header_check_mxf, file_stat);
}

// file_flv.cpp - Flash video (big-endian).  The 9-byte header gives its own length; from
// there each tag follows the 32-bit size of the tag before it (its data size + 11, 0 before
// the first tag): a type, a 24-bit data size, a timestamp and a 24-bit stream id that is
// always 0, then the data.
#include "formats/file_flv.h"

#include "carve/file_list.h"
#include "formats/file_bytes.h"

static const unsigned char flv_header[4] = {'F', 'L', 'V', 0x01};

// The data size of the last tag read, kept from one block to the next.
static uint64_t flv_datasize = 0;

void reset_flv_state(void) { flv_datasize = 0; }

void register_header_check_flv(file_stat_t *file_stat) {
    register_header_check(0, flv_header, sizeof(flv_header), &header_check_flv, file_stat);
}

int header_check_flv(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 9)
        return 0;
    const unsigned char type_flags = buffer[4];
    const uint32_t data_offset = fb_be32(buffer, 5);
    if ((type_flags & 0xFA) != 0 || data_offset <= 8)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_flv.extension;
    if (file_recovery_new->blocksize >= 15) {
        file_recovery_new->data_check = &data_check_flv;
        file_recovery_new->file_check = &file_check_size;
        file_recovery_new->calculated_file_size = data_offset;
    }
    return 1;
}

static uint32_t flv_be24(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

data_check_t data_check_flv(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    if (file_recovery->calculated_file_size + half < file_recovery->file_size)
        return DC_CONTINUE;
    while (file_recovery->calculated_file_size + 15 < file_recovery->file_size + half) {
        const uint64_t pos = file_recovery->calculated_file_size;
        const unsigned char *p = buffer + (pos + half - file_recovery->file_size);
        const uint32_t prev_tag_size = fb_be32(p, 0);
        if (prev_tag_size != flv_datasize + 11 && !(prev_tag_size == 0 && pos < half))
            return DC_ERROR;
        const unsigned char type = p[4];
        const uint32_t data_size = flv_be24(p + 5);
        const uint32_t stream_id = flv_be24(p + 12);
        flv_datasize = data_size;
        if (type >= 64 || data_size == 0 || stream_id != 0) {
            // No tag here: the file ends after the size of the last one.
            file_recovery->calculated_file_size = pos + 4;
            return DC_STOP;
        }
        file_recovery->calculated_file_size = pos + 15 + data_size;
    }
    return DC_CONTINUE;
}

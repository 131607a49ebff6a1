// file_mpg.cpp - MPEG program streams and video elementary streams.  Every header check
// tests the fields of its own header, then walks the start-code packets of the first 512
// bytes; the data check goes on walking them block by block and ends the file at the first
// place where no known packet starts.
#include "formats/file_mpg.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

namespace {

// Bytes a packet start needs in view before its length can be told.
const unsigned int MPG_PACKET_HEAD = 14;

const unsigned char mpg_sequence[4] = {0x00, 0x00, 0x01, 0xB3};
const unsigned char mpg_pack[4] = {0x00, 0x00, 0x01, 0xBA};
const unsigned char mpg_system[4] = {0x00, 0x00, 0x01, 0xBB};

bool mpg_prefix(const unsigned char *p) { return p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01; }

// The packets that start in the first 512 bytes all have a known, nonzero length.
bool mpg_walk_first_block(const unsigned char *buffer, const unsigned int buffer_size) {
    for (uint64_t i = 0; i < buffer_size && i + MPG_PACKET_HEAD < 512;) {
        if (i + MPG_PACKET_HEAD > buffer_size || !mpg_prefix(buffer + i))
            return false;
        const unsigned int length = calculate_packet_size(buffer + i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

bool mpg_in_progress(const file_recovery_t *file_recovery) {
    return file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_mpg;
}

// The common end of the four checks once the header itself passed.  A header met inside an
// MPEG file being carved belongs to it, unless it starts a stream of its own (may_restart).
int mpg_accept(const unsigned char *buffer, const unsigned int buffer_size, const bool may_restart,
               const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (!mpg_walk_first_block(buffer, buffer_size))
        return 0;
    if (!may_restart && mpg_in_progress(file_recovery)) {
        header_ignored(file_recovery_new);
        return 0;
    }
    file_accept(file_recovery_new, file_hint_mpg.extension);
    if (file_recovery_new->blocksize >= MPG_PACKET_HEAD) {
        file_recovery_new->data_check = &data_check_mpg;
        file_recovery_new->file_check = &file_check_size;
    }
    return 1;
}

} // namespace

unsigned int calculate_packet_size(const unsigned char *buffer) {
    switch (buffer[3]) {
    case 0xB3: // sequence header, with or without one quantiser matrix
        if ((buffer[10] & 0x20) == 0)
            return 0;
        return (buffer[11] & 3) == 0 ? 12 : 76;
    case 0xB5: // extension
        if ((buffer[4] >> 4) == 1)
            return (buffer[7] & 1) != 0 ? 10 : 0;
        if ((buffer[4] & 0xF1) == 0x20 && (buffer[6] & 2) != 0)
            return 9;
        if ((buffer[4] & 0xF1) == 0x21 && (buffer[9] & 2) != 0)
            return 12;
        if ((buffer[4] >> 4) == 4)
            return (buffer[8] & 0x40) != 0 ? 11 : 9;
        return 0;
    case 0xB8: // group of pictures
        return (buffer[5] & 0x40) != 0 ? 8 : 0;
    case 0xB9: // program end
        return 4;
    case 0xBA: // pack header
        if ((buffer[4] & 0xC4) == 0x44) {
            if ((buffer[6] & 4) != 0 && (buffer[8] & 4) != 0 && (buffer[9] & 1) != 0 && (buffer[12] & 3) == 3)
                return 14 + (buffer[13] & 7);
            return 0;
        }
        if ((buffer[4] & 0xF1) == 0x21) {
            if ((buffer[6] & 1) != 0 && (buffer[8] & 1) != 0 && (buffer[9] & 0x80) != 0)
                return (buffer[11] & 1) != 0 ? 12 : 0;
            return 0;
        }
        return 0;
    default:
        break;
    }
    // System header and the PES packets carry their length.
    if (buffer[3] == 0xBB || (buffer[3] >= 0xBD && buffer[3] <= 0xEF))
        return fb_be16(buffer, 4) + 6u;
    return 0;
}

int header_check_mpg_Sequence(const unsigned char *buffer, const unsigned int buffer_size,
                              const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                              file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (buffer_size < MPG_PACKET_HEAD)
        return 0;
    const unsigned int width = (buffer[4] << 4) | (buffer[5] >> 4);
    const unsigned int height = ((buffer[5] & 0x0F) << 8) | buffer[6];
    const unsigned int aspect = buffer[7] >> 4;
    const unsigned int frame_rate = buffer[7] & 0x0F;
    const unsigned int bit_rate = (buffer[8] << 10) | (buffer[9] << 2) | (buffer[10] >> 6);
    if (width == 0 || height == 0 || aspect == 0 || aspect == 15 || frame_rate == 0 || frame_rate == 15 ||
        bit_rate == 0 || (buffer[10] & 0x20) == 0)
        return 0;
    return mpg_accept(buffer, buffer_size, false, file_recovery, file_recovery_new);
}

int header_check_mpg4_ElemVideo(const unsigned char *buffer, const unsigned int buffer_size,
                                const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                                file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (buffer_size < MPG_PACKET_HEAD)
        return 0;
    // Identifier flag, version 1 and a nonzero priority; an object type that is defined.
    if (buffer[4] < 0x89 || buffer[4] > 0x8F)
        return 0;
    if ((buffer[5] >> 4) == 0 || (buffer[5] >> 4) == 15)
        return 0;
    return mpg_accept(buffer, buffer_size, false, file_recovery, file_recovery_new);
}

int header_check_mpg_System(const unsigned char *buffer, const unsigned int buffer_size,
                            const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                            file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (buffer_size < MPG_PACKET_HEAD)
        return 0;
    if ((buffer[6] & 0x80) == 0 || (buffer[8] & 1) == 0 || buffer[11] != 0xFF)
        return 0;
    return mpg_accept(buffer, buffer_size, false, file_recovery, file_recovery_new);
}

int header_check_mpg_Pack(const unsigned char *buffer, const unsigned int buffer_size,
                          const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                          file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (buffer_size < MPG_PACKET_HEAD)
        return 0;
    bool zero_clock;
    if ((buffer[4] & 0xF1) == 0x21) {
        // MPEG-1
        if ((buffer[6] & 1) == 0 || (buffer[8] & 1) == 0 || (buffer[9] & 0x80) == 0 || (buffer[11] & 1) == 0)
            return 0;
        zero_clock = buffer[5] == 0x00 && buffer[6] == 0x01 && buffer[7] == 0x00 && buffer[8] == 0x01;
    } else if ((buffer[4] & 0xC4) == 0x44) {
        // MPEG-2
        if ((buffer[6] & 4) == 0 || (buffer[8] & 4) == 0 || (buffer[9] & 1) == 0 || (buffer[12] & 3) != 3)
            return 0;
        zero_clock = buffer[4] == 0x44 && buffer[5] == 0x00 && buffer[6] == 0x04 && buffer[7] == 0x00 &&
                     buffer[8] >= 4 && buffer[8] <= 7;
    } else {
        return 0;
    }
    // A stream whose clock starts at zero is a new recording even inside another.
    return mpg_accept(buffer, buffer_size, zero_clock, file_recovery, file_recovery_new);
}

data_check_t data_check_mpg(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    uint64_t pos = file_recovery->calculated_file_size;
    while (pos + half >= file_recovery->file_size && pos + MPG_PACKET_HEAD < file_recovery->file_size + half) {
        const unsigned char *packet = buffer + (pos + half - file_recovery->file_size);
        if (!mpg_prefix(packet))
            return DC_STOP;
        const unsigned int length = calculate_packet_size(packet);
        if (length == 0)
            return DC_STOP;
        pos += length;
        file_recovery->calculated_file_size = pos;
    }
    return DC_CONTINUE;
}

// A visual object header (00 00 01 B5 with its identifier flag) is an extension code whose
// length the packet table cannot tell, so the first step of the walk refuses every header
// that header_check_mpg4_ElemVideo passes: its signature would only cost look-ups, and it
// is left out of the index.
void register_header_check_mpg(file_stat_t *file_stat) {
    register_header_check(0, mpg_sequence, sizeof(mpg_sequence), &header_check_mpg_Sequence, file_stat);
    register_header_check(0, mpg_pack, sizeof(mpg_pack), &header_check_mpg_Pack, file_stat);
    register_header_check(0, mpg_system, sizeof(mpg_system), &header_check_mpg_System, file_stat);
}

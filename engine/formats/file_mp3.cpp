// file_mp3.cpp - MPEG audio.  A frame's length follows from the bit rate and sample rate in
// its header; a stream is frames back to back, and may be followed by an ID3v1 tag, a
// Lyrics3 block, an APE tag or an embedded picture block.  A Lyrics3 block and a picture
// block are longer than the two blocks a data check sees at a time, so they are read across
// calls: the record's calculated_file_size stays at their start until they are known whole.
#include "formats/file_mp3.h"

#include <cstring>

#include "carve/file_list.h"
#include "evidence/mp3_tables.h"
#include "formats/file_bytes.h"

namespace {

enum { MPEG_V25 = 0, MPEG_V2 = 2, MPEG_V1 = 3 };
enum { MPEG_L3 = 1, MPEG_L2 = 2, MPEG_L1 = 3 };

// The length of the frame whose second and third header bytes are b1 and b2, or 0 when the
// header gives no usable frame (a zero rate, a reserved value or Layer I; the reserved
// version has no sample rate).
unsigned int mp3_frame_length(const unsigned char b1, const unsigned char b2) {
    const unsigned int version = (b1 >> 3) & 3;
    const unsigned int layer = (b1 >> 1) & 3;
    const unsigned int bit_rate = MP3_RATES[version == MPEG_V1][layer][b2 >> 4];
    const unsigned int sample_rate = MP3_HZ[version][(b2 >> 2) & 3];
    const unsigned int padding = (b2 >> 1) & 1;
    if (bit_rate == 0 || sample_rate == 0 || layer == MPEG_L1)
        return 0;
    if (layer == MPEG_L3 && version != MPEG_V1)
        return 72000 * bit_rate / sample_rate + padding;
    return 144000 * bit_rate / sample_rate + padding;
}

const unsigned char mp3_block_magic[10] = {'1', '8', '2', '7', '3', '6', '4', '5', 0, 0};
const unsigned char mp3_block_check[14] = {0, 0, 0, 0, '1', '8', '2', '7', '3', '6', '4', '5', 0, 0};
const char mp3_brava[] = "Brava Software Inc.";
const uint64_t mp3_trailer_places[4] = {7868, 7936, 8004, 8132};

// A Lyrics3 block or an embedded picture block being read across data checks.
enum { TAIL_LYRICS, TAIL_BLOCK };
struct mp3_tail_t {
    int kind;
    int stage;            // picture block: the field looked at next
    uint64_t start;       // file offset of the block
    uint64_t at;          // Lyrics3: the distance tested next; picture block: the field's offset
    uint64_t lyrics_end;  // Lyrics3: the end after the first "LYRICSEND", 0 none yet
    uint64_t base;        // picture block: 256 when the tag follows a 256-byte preamble
    uint64_t trailer;     // picture block: the first place of the trailer (j)
    unsigned int place;   // picture block: the trailer place tested next
};
mp3_tail_t mp3_tail;

// The bytes at file offset offset when all length of them lie in the window, else nullptr.
const unsigned char *mp3_window(const unsigned char *buffer, const uint64_t half, const file_recovery_t *fr,
                                const uint64_t offset, const uint64_t length) {
    if (offset + half < fr->file_size || offset + length > fr->file_size + half)
        return nullptr;
    return buffer + (offset + half - fr->file_size);
}

// The file offset where the window ends (the first byte past it).
uint64_t mp3_window_end(const uint64_t half, const file_recovery_t *fr) { return fr->file_size + half; }

// The structure read across calls is known whole: the stream goes on after it.
data_check_t mp3_tail_done(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *fr,
                           const uint64_t end) {
    fr->calculated_file_size = end;
    fr->data_check = &data_check_mp3;
    return data_check_mp3(buffer, buffer_size, fr);
}

data_check_t mp3_lyrics(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *fr) {
    const uint64_t half = buffer_size / 2;
    uint64_t d = mp3_tail.at;
    for (; d <= 5099; d++) {
        const uint64_t offset = mp3_tail.start + d;
        if (offset + 9 > mp3_window_end(half, fr))
            break;
        const unsigned char *p = mp3_window(buffer, half, fr, offset, 9);
        if (p == nullptr)
            return DC_STOP;
        if (d <= 4095 && std::memcmp(p, "LYRICS200", 9) == 0)
            return mp3_tail_done(buffer, buffer_size, fr, offset + 9);
        if (mp3_tail.lyrics_end == 0 && std::memcmp(p, "LYRICSEND", 9) == 0)
            mp3_tail.lyrics_end = offset + 9;
        // Past the reach of "LYRICS200", the first "LYRICSEND" ends the block.
        if (d >= 4095 && mp3_tail.lyrics_end != 0)
            return mp3_tail_done(buffer, buffer_size, fr, mp3_tail.lyrics_end);
    }
    if (d > 5099)
        return DC_STOP; // no end marker: the file ends where the block starts
    // A "LYRICS200" still has the first say, but only while what follows the "LYRICSEND"
    // can be read: once that leaves the window at the next block, the "LYRICSEND" ends it.
    if (mp3_tail.lyrics_end != 0 && mp3_tail.lyrics_end < fr->file_size)
        return mp3_tail_done(buffer, buffer_size, fr, mp3_tail.lyrics_end);
    mp3_tail.at = d;
    return DC_CONTINUE;
}

data_check_t mp3_block(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *fr) {
    const uint64_t half = buffer_size / 2;
    while (true) {
        switch (mp3_tail.stage) {
        case 0: { // the block's magic, or the four characters of its tag
            if (mp3_tail.start + 10 > mp3_window_end(half, fr))
                return DC_CONTINUE;
            const unsigned char *p = mp3_window(buffer, half, fr, mp3_tail.start, 10);
            if (p == nullptr)
                return DC_STOP;
            if (std::memcmp(p, mp3_block_magic, sizeof(mp3_block_magic)) == 0)
                mp3_tail.base = 256;
            else if (std::memcmp(p, "    ", 4) == 0 || std::memcmp(p, "bmp ", 4) == 0 ||
                     std::memcmp(p, "jpg ", 4) == 0)
                mp3_tail.base = 0;
            else
                return DC_STOP;
            mp3_tail.at = mp3_tail.start + mp3_tail.base + 4;
            mp3_tail.stage = 1;
            break;
        }
        case 1: { // the tag's length
            if (mp3_tail.at + 4 > mp3_window_end(half, fr))
                return DC_CONTINUE;
            const unsigned char *p = mp3_window(buffer, half, fr, mp3_tail.at, 4);
            if (p == nullptr)
                return DC_STOP;
            const uint64_t len = mp3_tail.base + fb_le32(p, 0);
            mp3_tail.at = mp3_tail.start + len + 8;
            mp3_tail.trailer = mp3_tail.start + len + 288;
            mp3_tail.stage = 2;
            break;
        }
        case 2: { // the block's closing magic
            if (mp3_tail.at + sizeof(mp3_block_check) > mp3_window_end(half, fr))
                return DC_CONTINUE;
            const unsigned char *p = mp3_window(buffer, half, fr, mp3_tail.at, sizeof(mp3_block_check));
            if (p == nullptr || std::memcmp(p, mp3_block_check, sizeof(mp3_block_check)) != 0)
                return DC_STOP;
            mp3_tail.place = 0;
            mp3_tail.stage = 3;
            break;
        }
        default: { // the trailer, at the first of its places that holds one
            const uint64_t offset = mp3_tail.trailer + mp3_trailer_places[mp3_tail.place];
            const uint64_t length = sizeof(mp3_brava) - 1;
            if (offset + length > mp3_window_end(half, fr))
                return DC_CONTINUE;
            const unsigned char *p = mp3_window(buffer, half, fr, offset, length);
            if (p == nullptr)
                return DC_STOP;
            if (std::memcmp(p, mp3_brava, length) == 0)
                return mp3_tail_done(buffer, buffer_size, fr, offset + 48);
            if (std::memcmp(p, "TAG", 3) == 0)
                return mp3_tail_done(buffer, buffer_size, fr, offset + 128);
            if (++mp3_tail.place == 4)
                return DC_STOP;
            break;
        }
        }
    }
}

// The data check while a Lyrics3 or picture block is read.
data_check_t data_check_mp3_tail(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery) {
    // A record whose walk was set back (or another file) reads its stream afresh.
    if (file_recovery->calculated_file_size != mp3_tail.start) {
        file_recovery->data_check = &data_check_mp3;
        return data_check_mp3(buffer, buffer_size, file_recovery);
    }
    return mp3_tail.kind == TAIL_LYRICS ? mp3_lyrics(buffer, buffer_size, file_recovery)
                                        : mp3_block(buffer, buffer_size, file_recovery);
}

data_check_t mp3_tail_begin(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *fr,
                            const int kind) {
    mp3_tail = mp3_tail_t{};
    mp3_tail.kind = kind;
    mp3_tail.start = fr->calculated_file_size;
    fr->data_check = &data_check_mp3_tail;
    return data_check_mp3_tail(buffer, buffer_size, fr);
}

} // namespace

void file_check_mp3(file_recovery_t *file_recovery) { file_check_size(file_recovery); }

void reset_mp3_state(void) { mp3_tail = mp3_tail_t{}; }

int header_check_mp3(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (buffer_size <= 2 || buffer[0] != 0xFF || ((buffer[1] & 0xFE) != 0xFA && (buffer[1] & 0xEE) != 0xE2))
        return 0;
    if (file_recovery->file_stat != nullptr) {
        const file_hint_t *hint = file_recovery->file_stat->file_hint;
        if (hint == &file_hint_mp3 || hint == &file_hint_mkv) {
            header_ignored(file_recovery_new);
            return 0;
        }
        if (hint == &file_hint_tiff && buffer_size >= 6 && buffer[3] == 0xFF && buffer[4] == buffer[1] &&
            buffer[5] == buffer[2] && header_ignored_adv(file_recovery, file_recovery_new) == 0)
            return 0;
    }
    uint64_t offset = 0;
    unsigned int frames = 0;
    while (offset + 1 <= 2047 && offset + 2 < buffer_size) {
        if (buffer[offset] != 0xFF)
            return 0;
        const unsigned int length = mp3_frame_length(buffer[offset + 1], buffer[offset + 2]);
        if (length == 0)
            return 0;
        offset += length;
        frames++;
    }
    if (frames < 2)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = "mp3";
    file_recovery_new->calculated_file_size = offset;
    file_recovery_new->min_filesize = 287;
    if (file_recovery_new->blocksize >= 16) {
        file_recovery_new->data_check = &data_check_mp3;
        file_recovery_new->file_check = &file_check_mp3;
    }
    return 1;
}

int header_check_id3(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 10 || std::memcmp(buffer, "ID3", 3) != 0 || buffer[3] < 2 || buffer[3] > 4 || buffer[4] != 0)
        return 0;
    const uint64_t tag_size = (static_cast<uint64_t>(buffer[6] & 0x7F) << 21) |
                              (static_cast<uint64_t>(buffer[7] & 0x7F) << 14) |
                              (static_cast<uint64_t>(buffer[8] & 0x7F) << 7) | (buffer[9] & 0x7F);
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = "mp3";
    file_recovery_new->calculated_file_size = 10 + tag_size + (buffer[3] == 4 && (buffer[5] & 0x10) != 0 ? 10 : 0);
    file_recovery_new->min_filesize = 287;
    file_recovery_new->data_check = &data_check_id3;
    file_recovery_new->file_check = &file_check_mp3;
    return 1;
}

data_check_t data_check_id3(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    uint64_t pos = file_recovery->calculated_file_size;
    if (pos + half < file_recovery->file_size)
        return DC_CONTINUE;
    while (pos + 1 < file_recovery->file_size + half) {
        if (buffer[pos + half - file_recovery->file_size] != 0) {
            file_recovery->data_check = &data_check_mp3;
            file_recovery->file_check = &file_check_mp3;
            return data_check_mp3(buffer, buffer_size, file_recovery);
        }
        pos++;
        file_recovery->calculated_file_size = pos;
    }
    return DC_CONTINUE;
}

data_check_t data_check_mp3(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    uint64_t pos = file_recovery->calculated_file_size;
    if (pos + half < file_recovery->file_size)
        return DC_CONTINUE;
    while (true) {
        if (pos + 16 >= file_recovery->file_size + half)
            return DC_CONTINUE;
        const unsigned char *p = buffer + (pos + half - file_recovery->file_size);
        uint64_t step;
        if (p[0] == 0xFF && (p[1] & 0xE0) == 0xE0) {
            step = mp3_frame_length(p[1], p[2]);
            if (step <= 2)
                return DC_STOP;
        } else if (std::memcmp(p, "LYRICSBEGIN", 11) == 0) {
            return mp3_tail_begin(buffer, buffer_size, file_recovery, TAIL_LYRICS);
        } else if (std::memcmp(p, "APETAGEX", 8) == 0) {
            step = static_cast<uint64_t>(fb_le32(p, 12)) + 32;
        } else if (std::memcmp(p, "TAG", 3) == 0) {
            step = 128;
        } else {
            if (pos > file_recovery->file_size)
                return DC_CONTINUE; // decided with the next block
            return mp3_tail_begin(buffer, buffer_size, file_recovery, TAIL_BLOCK);
        }
        pos = fb_next(pos, step);
        if (pos == 0)
            return DC_STOP;
        file_recovery->calculated_file_size = pos;
    }
}

void register_header_check_mp3(file_stat_t *file_stat) {
    static const unsigned char id3[3] = {'I', 'D', '3'};
    static const unsigned char frames[6][2] = {{0xFF, 0xFA}, {0xFF, 0xFB}, {0xFF, 0xF2},
                                               {0xFF, 0xF3}, {0xFF, 0xE2}, {0xFF, 0xE3}};
    register_header_check(0, id3, sizeof(id3), &header_check_id3, file_stat);
    for (const auto &frame : frames)
        register_header_check(0, frame, 2, &header_check_mp3, file_stat);
}

// file_m2ts.cpp - MPEG transport streams.  A stream is a grid of fixed-size packets, each
// starting with the sync byte 'G'; a header check wants that grid over the whole buffer it
// is given, and the data checks follow it until a packet lacks its sync byte.
#include "formats/file_m2ts.h"

#include <cstdio>
#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

namespace {

const unsigned char TS_SYNC = 'G';
const unsigned int TS_PACKET = 188;
const unsigned int TS_STAMPED_PACKET = 192;
const unsigned int TS_STAMP = 4; // the time stamp before each packet of the 192-byte form

// Every step-th byte from first on, over the whole buffer, is the sync byte.
bool ts_grid(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int first,
             const unsigned int step) {
    for (uint64_t i = first; i < buffer_size; i += step)
        if (buffer[i] != TS_SYNC)
            return false;
    return true;
}

// A file of either record of this unit is in progress.
bool ts_in_progress(const file_recovery_t *file_recovery) {
    if (file_recovery->file_stat == nullptr)
        return false;
    const file_hint_t *hint = file_recovery->file_stat->file_hint;
    return hint == &file_hint_m2ts || hint == &file_hint_ts;
}

// The first packet's identifier into the recorded name; the packet starts at prefix.
void ts_rename(file_recovery_t *file_recovery, const unsigned int prefix) {
    unsigned char packet[TS_STAMPED_PACKET];
    const size_t length = prefix + TS_PACKET;
    if (file_read_recorded(file_recovery, packet, length) != length)
        return;
    const unsigned int pid = fb_be16(packet, prefix + 1) & 0x1FFF;
    char text[32];
    const int text_length = snprintf(text, sizeof(text), "pid_%u", pid);
    file_rename(file_recovery, text, text_length, 0, nullptr, 1);
}

} // namespace

int header_check_m2t(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    // The stream in progress has a packet starting exactly here: it goes on.
    if (file_recovery->file_stat != nullptr && file_recovery->data_check == &data_check_ts_188 &&
        file_recovery->calculated_file_size == file_recovery->file_size)
        return 0;
    if (!ts_grid(buffer, buffer_size, 0, TS_PACKET))
        return 0;
    const bool hdv = buffer_size >= 399 && std::memcmp(buffer + 395, "TSHV", 4) == 0;
    file_accept(file_recovery_new, hdv ? "m2t" : "ts");
    file_recovery_new->min_filesize = TS_PACKET;
    file_recovery_new->calculated_file_size = 0;
    file_recovery_new->data_check = &data_check_ts_188;
    file_recovery_new->file_check = &file_check_size_max;
    file_recovery_new->file_rename = &file_rename_ts_188;
    return 1;
}

int header_check_m2ts(const unsigned char *buffer, const unsigned int buffer_size,
                      const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                      file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (!ts_grid(buffer, buffer_size, TS_STAMP, TS_STAMPED_PACKET))
        return 0;
    // Inside a stamped stream of either choice the hit is one of its packets.
    if (ts_in_progress(file_recovery) &&
        (file_recovery->data_check == &data_check_ts_192 || file_recovery->blocksize <= TS_STAMP)) {
        header_ignored(file_recovery_new);
        return 0;
    }
    // The descriptor text of a Blu-ray or camcorder recording stands at 215 and again at 232.
    const char *extension = "ts";
    if (buffer_size >= 236 && std::memcmp(buffer + 215, buffer + 232, 4) == 0) {
        if (std::memcmp(buffer + 215, "HDMV", 4) == 0 || std::memcmp(buffer + 215, "HDPR", 4) == 0)
            extension = "m2ts";
        else if (std::memcmp(buffer + 215, "SDVS", 4) == 0)
            extension = "tod";
    }
    file_accept(file_recovery_new, extension);
    file_recovery_new->file_rename = &file_rename_ts_192;
    file_recovery_new->min_filesize = TS_STAMPED_PACKET;
    if (file_recovery_new->blocksize > TS_STAMP) {
        file_recovery_new->calculated_file_size = 0;
        file_recovery_new->data_check = &data_check_ts_192;
        file_recovery_new->file_check = &file_check_size_max;
    }
    return 1;
}

data_check_t data_check_ts_188(const unsigned char *buffer, const unsigned int buffer_size,
                               file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    // Each call walks to the window's end, so the next packet never lies before the window.
    uint64_t pos = file_recovery->calculated_file_size;
    if (pos + half < file_recovery->file_size)
        return DC_STOP;
    while (pos + 1 < file_recovery->file_size + half) {
        if (buffer[pos + half - file_recovery->file_size] != TS_SYNC)
            return DC_STOP;
        pos += TS_PACKET;
        file_recovery->calculated_file_size = pos;
    }
    return DC_CONTINUE;
}

data_check_t data_check_ts_192(const unsigned char *buffer, const unsigned int buffer_size,
                               file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    uint64_t pos = file_recovery->calculated_file_size;
    if (pos + half < file_recovery->file_size)
        return DC_CONTINUE;
    while (pos + TS_STAMP + 1 < file_recovery->file_size + half) {
        if (buffer[pos + half - file_recovery->file_size + TS_STAMP] != TS_SYNC)
            return DC_STOP;
        pos += TS_STAMPED_PACKET;
        file_recovery->calculated_file_size = pos;
    }
    return DC_CONTINUE;
}

void file_rename_ts_188(file_recovery_t *file_recovery) { ts_rename(file_recovery, 0); }

void file_rename_ts_192(file_recovery_t *file_recovery) { ts_rename(file_recovery, TS_STAMP); }

void register_header_check_m2ts(file_stat_t *file_stat) {
    register_header_check(215, "HDMV", 4, &header_check_m2ts, file_stat);
    register_header_check(215, "HDPR", 4, &header_check_m2ts, file_stat);
    register_header_check(215, "SDVS", 4, &header_check_m2ts, file_stat);
    register_header_check(395, "TSHV", 4, &header_check_m2t, file_stat);
}

void register_header_check_ts(file_stat_t *file_stat) {
    register_header_check(0, "G", 1, &header_check_m2t, file_stat);
    register_header_check(4, "G", 1, &header_check_m2ts, file_stat);
}

// file_mid.cpp - Standard MIDI files.  Header chunk: "MThd", length 6 (big-endian 32-bit),
// format, number of tracks and time division (big-endian 16-bit each); then one "MTrk"
// chunk per track, each a big-endian 32-bit length and its events.
#include "formats/file_mid.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_walk.h"

// Finds the end of a MIDI file by hopping from track chunk to track chunk. header_check_mid starts
// the running size behind the header chunk, data_check_midi moves it on while data arrives, and
// file_check_midi walks the written file again from the start, this time counting the tracks the
// header promises.
static const unsigned char mid_header[8] = {'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06};

#define MIDI_HEADER_SIZE 14u

int header_check_mid(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // Formats 0 to 2 pass, and at least one track is required.
    if (buffer_size < MIDI_HEADER_SIZE || fb_be16(buffer, 8) > 2 || fb_be16(buffer, 10) == 0)
        return 0;
    file_accept(file_recovery_new, file_hint_mid.extension);
    file_recovery_new->file_check = &file_check_midi;
    if (file_recovery_new->blocksize >= 8) {
        file_recovery_new->calculated_file_size = MIDI_HEADER_SIZE;
        file_recovery_new->data_check = &data_check_midi;
    }
    return 1;
}

data_check_t data_check_midi(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    uint64_t i = 0;
    while (fw_record_in_window(file_recovery->calculated_file_size, file_recovery->file_size, half, 8, &i)) {
        if (std::memcmp(buffer + i, "MTrk", 4) != 0)
            return DC_STOP;
        // The length leaves out the chunk's own 8 bytes: a track of 59 bytes at 14 puts the next
        // chunk at 81. Widening to 64 bits before adding keeps a huge length from wrapping.
        file_recovery->calculated_file_size += static_cast<uint64_t>(fb_be32(buffer, i + 4)) + 8;
    }
    return DC_CONTINUE;
}

void file_check_midi(file_recovery_t *file_recovery) {
    const uint64_t written = file_recovery->file_size;
    // Cleared first, so that each early return below leaves the size at 0.
    file_recovery->file_size = 0;
    unsigned char header[MIDI_HEADER_SIZE];
    if (file_recovery->handle == nullptr || my_fseek(file_recovery->handle, 0, SEEK_SET) < 0 ||
        fread(header, sizeof(header), 1, file_recovery->handle) != 1)
        return;
    const unsigned int tracks = fb_be16(header, 10);
    uint64_t end = MIDI_HEADER_SIZE;
    for (unsigned int t = 0; t < tracks; t++) {
        unsigned char chunk[8];
        if (my_fseek(file_recovery->handle, static_cast<int64_t>(end), SEEK_SET) < 0 ||
            fread(chunk, sizeof(chunk), 1, file_recovery->handle) != 1 || std::memcmp(chunk, "MTrk", 4) != 0)
            return;
        end += static_cast<uint64_t>(fb_be32(chunk, 4)) + 8;
    }
    // A last track that runs past the written data leaves the size at 0; bytes behind the last
    // track are cut off.
    if (end <= written)
        file_recovery->file_size = end;
}

void register_header_check_mid(file_stat_t *file_stat) {
    register_header_check(0, mid_header, sizeof(mid_header), &header_check_mid, file_stat);
}

// file_ogg.cpp - Ogg streams.  Page header (27 bytes): "OggS", version 0, header type
// (0x02: first page of a logical stream), granule position, stream serial, page number,
// CRC, then the number of segments and the segment table (one length byte each); the
// page's segments follow.
#include "formats/file_ogg.h"

#include <cstdio>
#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_walk.h"

static const unsigned char ogg_header[5] = {'O', 'g', 'g', 'S', 0x00};
static const unsigned char theora_header[7] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};

#define OGG_PAGE_HEADER_SIZE 27u
// The page header with the longest segment table.
#define OGG_PAGE_HEADER_MAX (OGG_PAGE_HEADER_SIZE + 255u)

int header_check_ogg(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (buffer_size < 127)
        return 0;
    // A later page of the stream being carved.
    if ((buffer[5] & 0x02) == 0 && file_recovery->file_stat != nullptr &&
        file_recovery->file_stat->file_hint == &file_hint_ogg) {
        header_ignored(file_recovery_new);
        return 0;
    }
    const bool theora = std::memcmp(buffer + 28, theora_header, sizeof(theora_header)) == 0 ||
                        std::memcmp(buffer + 120, theora_header, sizeof(theora_header)) == 0;
    file_accept(file_recovery_new, theora ? "ogv" : file_hint_ogg.extension);
    if (file_recovery_new->blocksize >= OGG_PAGE_HEADER_MAX + 1) {
        file_recovery_new->data_check = &data_check_ogg;
        file_recovery_new->file_check = &file_check_ogg;
    }
    return 1;
}

data_check_t data_check_ogg(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    uint64_t i = 0;
    while (fw_record_in_window(file_recovery->calculated_file_size, file_recovery->file_size, half,
                               OGG_PAGE_HEADER_MAX, &i)) {
        if (std::memcmp(buffer + i, ogg_header, sizeof(ogg_header)) != 0)
            return DC_STOP;
        const unsigned int segments = buffer[i + 26];
        uint64_t length = OGG_PAGE_HEADER_SIZE + segments;
        for (unsigned int k = 0; k < segments; k++)
            length += buffer[i + OGG_PAGE_HEADER_SIZE + k];
        file_recovery->calculated_file_size += length;
    }
    return DC_CONTINUE;
}

// The pages that the data check could not see whole before the copy ended (a last page
// shorter than the longest page header, its header in the copy's last bytes) are read from
// the copy, up to a page that begins another stream; then the size they give.
void file_check_ogg(file_recovery_t *file_recovery) {
    FILE *handle = file_recovery->handle;
    uint64_t at = file_recovery->calculated_file_size;
    while (handle != nullptr && at > 0 && at + OGG_PAGE_HEADER_SIZE <= file_recovery->file_size) {
        unsigned char header[OGG_PAGE_HEADER_MAX];
        if (my_fseek(handle, static_cast<int64_t>(at), SEEK_SET) < 0 ||
            fread(header, OGG_PAGE_HEADER_SIZE, 1, handle) != 1 ||
            std::memcmp(header, ogg_header, sizeof(ogg_header)) != 0 || (header[5] & 0x02) != 0)
            break;
        const unsigned int segments = header[26];
        if (fread(header + OGG_PAGE_HEADER_SIZE, 1, segments, handle) != segments)
            break;
        uint64_t length = OGG_PAGE_HEADER_SIZE + segments;
        for (unsigned int k = 0; k < segments; k++)
            length += header[OGG_PAGE_HEADER_SIZE + k];
        if (at + length > file_recovery->file_size)
            break;
        at += length;
    }
    file_recovery->calculated_file_size = at;
    file_check_size(file_recovery);
}

void register_header_check_ogg(file_stat_t *file_stat) {
    register_header_check(0, ogg_header, sizeof(ogg_header), &header_check_ogg, file_stat);
}

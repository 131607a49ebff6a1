// file_indd.cpp - InDesign documents.  Two master pages of 4096 bytes open the file; the
// newer one (the larger sequence number) gives the count of 4096-byte pages.  Behind the
// pages stand contiguous object streams, each between an opening and a closing 32-byte
// marker; the file ends after the last of them, rounded up to a whole page.
#include "formats/file_indd.h"

#include <cstdio>
#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

namespace {

const unsigned int INDD_PAGE_SIZE = 4096;
const unsigned int INDD_MARKER_SIZE = 32;

// The master page's GUID followed by its magic "DOCUMENT".
const unsigned char indd_header[24] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                                       0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D,
                                       'D',  'O',  'C',  'U',  'M',  'E',  'N',  'T'};
// The GUID that opens and closes an object stream.
const unsigned char indd_marker_guid[16] = {0xDE, 0x39, 0x39, 0x79, 0x51, 0x88, 0x4B, 0x6C,
                                            0x8E, 0x63, 0xEE, 0xF8, 0xAE, 0xE0, 0xDD, 0x38};

// Master page fields.
const unsigned int INDD_ENDIAN = 24;
const unsigned int INDD_SEQUENCE = 264;
const unsigned int INDD_FILE_PAGES = 280;
// Object marker field.
const unsigned int INDD_STREAM_LENGTH = 24;

uint64_t indd_le64(const unsigned char *p, const uint64_t off) {
    return static_cast<uint64_t>(fb_le32(p, off)) | (static_cast<uint64_t>(fb_le32(p, off + 4)) << 32);
}

} // namespace

void register_header_check_indd(file_stat_t *file_stat) {
    register_header_check(0, indd_header, sizeof(indd_header), &header_check_indd, file_stat);
}

int header_check_indd(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                      const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (buffer_size < 2 * INDD_PAGE_SIZE)
        return 0;
    const unsigned char *page = buffer;
    if (indd_le64(buffer, INDD_PAGE_SIZE + INDD_SEQUENCE) >= indd_le64(buffer, INDD_SEQUENCE))
        page = buffer + INDD_PAGE_SIZE;
    if (page[INDD_ENDIAN] != 1 && page[INDD_ENDIAN] != 2)
        return 0;
    const uint32_t pages = fb_le32(page, INDD_FILE_PAGES);
    if (pages == 0)
        return 0;
    if (file_recovery != nullptr && file_recovery->file_stat != nullptr &&
        file_recovery->file_stat->file_hint == &file_hint_indd &&
        header_ignored_adv(file_recovery, file_recovery_new) == 0)
        return 0;
    file_accept(file_recovery_new, file_hint_indd.extension);
    file_recovery_new->calculated_file_size = static_cast<uint64_t>(pages) * INDD_PAGE_SIZE;
    file_recovery_new->file_check = &file_check_indd;
    return 1;
}

void file_check_indd(file_recovery_t *file_recovery) {
    uint64_t p = file_recovery->calculated_file_size;
    if (file_recovery->file_size < p) {
        file_recovery->file_size = 0;
        return;
    }
    while (true) {
        unsigned char marker[INDD_MARKER_SIZE];
        if (p >= FB_OFFSET_LIMIT || my_fseek(file_recovery->handle, static_cast<int64_t>(p), SEEK_SET) < 0) {
            file_recovery->file_size = 0;
            return;
        }
        if (fread(marker, 1, sizeof(marker), file_recovery->handle) != sizeof(marker) ||
            memcmp(marker, indd_marker_guid, sizeof(indd_marker_guid)) != 0)
            break;
        // The opening marker, the stream and the closing marker.
        p += 2 * INDD_MARKER_SIZE + static_cast<uint64_t>(fb_le32(marker, INDD_STREAM_LENGTH));
        if (p >= file_recovery->file_size)
            break;
    }
    const uint64_t size = (p + INDD_PAGE_SIZE - 1) / INDD_PAGE_SIZE * INDD_PAGE_SIZE;
    if (file_recovery->file_size < size) {
        file_recovery->file_size = 0;
        return;
    }
    file_recovery->file_size = size;
}

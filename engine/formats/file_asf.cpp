// file_asf.cpp - ASF streams: the header object lists objects of a 16-byte GUID and a 64-bit
// size; the file properties object gives the file's size and creation time, the stream
// properties objects whether it is sound ("wma") or video ("wmv").
#include "formats/file_asf.h"

#include <cstring>

#include "carve/file_list.h"
#include "core/common.h"
#include "core/log.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Walks the objects listed in the header to learn the file's size, time and kind before accepting
// it. The walk only fills local variables, so a refusal at any point leaves the new record
// untouched, and the record is filled at the end. A walk cut short by the buffer still accepts
// with what it found.
static const unsigned char asf_header_object[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
static const unsigned char asf_file_properties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                      0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
static const unsigned char asf_stream_properties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                        0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
static const unsigned char asf_audio_media[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                                  0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
static const unsigned char asf_video_media[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                                  0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

static int header_check_asf(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The header object takes 30 bytes, and the first listed object starts right after it.
    if (buffer_size < 30)
        return 0;
    const uint64_t header_size = fb_le64(buffer, 16);
    const uint32_t objects = fb_le32(buffer, 24);
    // The whole header must lie in the buffer; a larger one is refused, not read in part.
    if (header_size < 30 || header_size > buffer_size || objects < 4)
        return 0;
    if (buffer_size <= 70)
        return file_accept(file_recovery_new, file_hint_asf.extension);
    const char *extension = file_hint_asf.extension;
    uint64_t size = 0;
    int32_t time = 0;
    uint64_t off = 30;
    // The 40 bytes checked here cover the GUID, the size and the stream type at 24, so those reads
    // stay in the buffer.
    for (uint32_t k = 0; k < objects && off + 40 <= buffer_size; k++) {
        const unsigned char *object = buffer + off;
        const uint64_t object_size = fb_le64(object, 16);
        // A GUID and a size already take 24 bytes. Refusing less also ensures that each step moves
        // forward, as a size of 0 would not.
        if (object_size < 24) {
            log_info("header_check_asf object_size too small %llu\n", static_cast<unsigned long long>(object_size));
            return 0;
        }
        if (memcmp(object, asf_file_properties, 16) == 0) {
            // The file size and creation time stand at 40 and 48: the object must hold
            // them, and they must lie in the buffer.
            if (object_size < 56)
                return 0;
            // The object is valid but cut by the buffer, so the walk stops without rejecting the
            // file.
            if (off + 56 > buffer_size)
                break;
            const uint64_t file_size = fb_le64(object, 40);
            if (file_size <= 85)
                return 0;
            size = file_size;
            time = mv_ntfs2utc(static_cast<int64_t>(fb_le64(object, 48)));
        } else if (memcmp(object, asf_stream_properties, 16) == 0) {
            if (object_size < 40)
                return 0;
            // Other stream types leave the extension as it is. The last audio or video stream met
            // decides: sound followed by video gives "wmv".
            if (memcmp(object + 24, asf_audio_media, 16) == 0)
                extension = "wma";
            else if (memcmp(object + 24, asf_video_media, 16) == 0)
                extension = "wmv";
        }
        // Subtracting, rather than adding object_size to off, keeps a huge 64-bit size from
        // wrapping past the test. An object of 104 bytes at 30 moves the walk to 134.
        if (object_size > buffer_size - off)
            break;
        off += object_size;
    }
    // Zero means no file properties object was read, since sizes up to 85 are refused above.
    if (size != 0)
        file_accept_size(file_recovery_new, extension, size);
    else
        file_accept(file_recovery_new, extension);
    // Set last because both accept calls clear the record; it stays 0 when no time was found.
    file_recovery_new->time = time;
    return 1;
}

void register_header_check_asf(file_stat_t *file_stat) {
    register_header_check(0, asf_header_object, sizeof(asf_header_object), &header_check_asf, file_stat);
}

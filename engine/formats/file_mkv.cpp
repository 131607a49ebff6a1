// file_mkv.cpp - EBML files.  The file starts with the EBML header element (its DocType
// child names the kind of document), followed by the Segment element that holds all the
// rest; the Segment's size, when it is known, ends the file.
#include "formats/file_mkv.h"

#include <cstdlib>
#include <cstring>

#include "core/common.h"

// Sizes and names an EBML file from its first two elements. header_check_mkv reads the header
// element's size, expects the Segment ID right behind that element, and looks inside it for the
// DocType that picks the extension. EBML_read_unsigned decodes all three sizes on the way. With a
// known Segment size the size checks are hooked in; otherwise the record gets no length here.
static const unsigned char EBML_header[4] = {0x1A, 0x45, 0xDF, 0xA3};
static const unsigned char EBML_Segment[4] = {0x18, 0x53, 0x80, 0x67};

// The position of the first set bit in the first byte gives the length, and the bits below it
// start the value. So 0x81 is 1 in one byte, and 0x40 0x02 is 2 in two bytes.
int EBML_read_unsigned(const unsigned char *p, const unsigned int p_size, uint64_t *value) {
    if (p_size == 0 || p[0] == 0)
        return -1;
    unsigned int length = 1;
    unsigned char mask = 0x80;
    while ((p[0] & mask) == 0) {
        mask >>= 1;
        length++;
    }
    if (length > p_size)
        return -1;
    uint64_t v = p[0] & (mask - 1);
    for (unsigned int i = 1; i < length; i++)
        v = (v << 8) | p[i];
    *value = v;
    return static_cast<int>(length);
}

// A size whose value bits are all ones: the element's size is not known.
static bool EBML_size_unknown(const uint64_t value, const int length) {
    return value == (static_cast<uint64_t>(1) << (7 * length)) - 1;
}

int header_check_mkv(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 5 || std::memcmp(buffer, EBML_header, sizeof(EBML_header)) != 0)
        return 0;
    uint64_t header_size = 0;
    const int header_size_length = EBML_read_unsigned(buffer + 4, buffer_size - 4, &header_size);
    if (header_size_length < 0)
        return 0;
    const uint64_t a = 4 + static_cast<uint64_t>(header_size_length);
    // Bounding header_size here keeps the sums below from wrapping.
    if (a >= buffer_size || header_size >= buffer_size)
        return 0;
    // The Segment ID, then its size integer starting at b, inside the bytes given.
    const uint64_t segment = a + header_size;
    const uint64_t b = segment + 4;
    if (b >= buffer_size || std::memcmp(buffer + segment, EBML_Segment, sizeof(EBML_Segment)) != 0)
        return 0;
    uint64_t segment_size = 0;
    const int segment_size_length =
        EBML_read_unsigned(buffer + b, buffer_size - static_cast<unsigned int>(b), &segment_size);
    if (segment_size_length < 0)
        return 0;
    // From here 0 stands for an unknown size as well as an empty Segment; a one-byte 0xFF, value
    // 127, is such an unknown size.
    if (EBML_size_unknown(segment_size, segment_size_length))
        segment_size = 0;
    if (header_size < 2)
        return 0;
    // The first DocType element of the header's data.
    const uint64_t header_end = a + header_size;
    // Scans byte by byte for the ID 0x42 0x82 rather than stepping over whole elements.
    uint64_t doctype = a;
    while (doctype + 1 < header_end && !(buffer[doctype] == 0x42 && buffer[doctype + 1] == 0x82))
        doctype++;
    if (doctype + 1 >= header_end)
        return 0;
    const uint64_t doctype_size_at = doctype + 2;
    uint64_t doctype_length = 0;
    const int doctype_size_length =
        doctype_size_at < header_end
            ? EBML_read_unsigned(buffer + doctype_size_at, static_cast<unsigned int>(header_end - doctype_size_at),
                                 &doctype_length)
            : -1;
    if (doctype_size_length < 0)
        return 0;
    const uint64_t text = doctype_size_at + static_cast<uint64_t>(doctype_size_length);
    // The size integer was read within the header, so text is at most header_end and the
    // subtraction cannot wrap.
    if (doctype_length > header_end - text)
        return 0;
    char *doctype_text = static_cast<char *>(MALLOC(doctype_length + 1));
    std::memcpy(doctype_text, buffer + text, doctype_length);
    doctype_text[doctype_length] = '\0';
    const char *extension = "ebml";
    if (std::strcmp(doctype_text, "matroska") == 0)
        extension = "mkv";
    else if (std::strcmp(doctype_text, "webm") == 0)
        extension = "webm";
    free(doctype_text);
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = extension;
    if (segment_size > 0) {
        // The Segment size counts only its data. With a one-byte header size of 35, the Segment ID
        // is at 40 and b is 44; an 8-byte size integer holding 1000 then gives 1052.
        file_recovery_new->calculated_file_size = b + static_cast<uint64_t>(segment_size_length) + segment_size;
        file_recovery_new->data_check = &data_check_size;
        file_recovery_new->file_check = &file_check_size;
    }
    return 1;
}

void register_header_check_mkv(file_stat_t *file_stat) {
    register_header_check(0, EBML_header, sizeof(EBML_header), &header_check_mkv, file_stat);
}

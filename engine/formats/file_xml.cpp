// file_xml.cpp - Symantec encrypted XML files: a UTF-16LE XML declaration and a comment
// giving the header size; the file is named after the "<filename>" element it holds.
#include "formats/file_xml.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

namespace {

// Builds the UTF-16LE signature at compile time from plain text and accepts a file on that match
// alone. The check installs file_rename_xml, which later searches the start of the recovered file
// for its name element.
constexpr char xml_text[] = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!--GETRSFileHeaderSize=0x000008";
static_assert(sizeof(xml_text) - 1 == 71, "71 characters");

// The UTF-16LE form of xml_text.
struct Utf16Header {
    unsigned char bytes[142] = {};
    constexpr Utf16Header() {
        // Only the low bytes are written; the high ones stay zero from the initializer, so '<'
        // becomes 3C 00. This holds for ASCII text only.
        for (unsigned int i = 0; i < 71; i++)
            bytes[2 * i] = static_cast<unsigned char>(xml_text[i]);
    }
};
constexpr Utf16Header xml_header;

int header_check_xml(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_xml.extension);
    file_recovery_new->min_filesize = 512;
    file_recovery_new->file_rename = &file_rename_xml;
    return 1;
}

} // namespace

void register_header_check_xml(file_stat_t *file_stat) {
    register_header_check(0, xml_header.bytes, sizeof(xml_header.bytes), &header_check_xml, file_stat);
}

void file_rename_xml(file_recovery_t *file_recovery) {
    static const unsigned char tag[20] = {'<', 0, 'f', 0, 'i', 0, 'l', 0, 'e', 0,
                                          'n', 0, 'a', 0, 'm', 0, 'e', 0, '>', 0};
    // The two spare bytes take the zero unit written after the data, even when all 4095 bytes are
    // read.
    unsigned char head[4095 + 2];
    const size_t read = file_read_recorded(file_recovery, head, 4095);
    if (read < 21)
        return;
    head[read] = 0;
    head[read + 1] = 0;
    // Steps of two keep to whole UTF-16 units, and the bound leaves at least one byte after the
    // 20-byte tag.
    for (size_t i = 0; i + 21 <= read; i += 2) {
        // A zero unit ends the text, so no name is looked for beyond it.
        if (head[i] == 0 && head[i + 1] == 0)
            return;
        if (std::memcmp(head + i, tag, sizeof(tag)) != 0)
            continue;
        const size_t start = i + sizeof(tag);
        size_t end = start;
        // The name runs to the next '<', a zero unit or the end of the data. With the tag at 200
        // and the name "a.b", start is 220 and end is 226, a length of 6 bytes.
        while (end + 1 < read && !(head[end] == '<' && head[end + 1] == 0) && !(head[end] == 0 && head[end + 1] == 0))
            end += 2;
        file_rename_unicode(file_recovery, head + start, static_cast<int>(end - start), 0, nullptr, 1);
        return;
    }
}

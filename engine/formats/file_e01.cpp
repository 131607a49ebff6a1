// file_e01.cpp - EnCase evidence segments: "EVF" 09 0D 0A FF 00, then the segment number.
// Segment n is named with the letter "E" advanced by n / 100 and two digits (E01, E02 ...
// E99, F00 ...); the letters stop at "Z", so any other byte never reaches a file name.
#include "formats/file_e01.h"

#include <array>

#include "carve/file_list.h"
#include "formats/file_bytes.h"

namespace {

const unsigned char e01_header[9] = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00, 0x01};
constexpr unsigned int E01_SEGMENTS = ('Z' - 'E' + 1) * 100;

// Every extension a segment can have, one text each: a found file keeps its own.
struct E01Extensions {
    std::array<std::array<char, 4>, E01_SEGMENTS> text{};
    constexpr E01Extensions() {
        for (unsigned int n = 0; n < E01_SEGMENTS; n++)
            text[n] = {static_cast<char>('E' + n / 100), static_cast<char>('0' + n / 10 % 10),
                       static_cast<char>('0' + n % 10), '\0'};
    }
};
constexpr E01Extensions e01_extensions;

} // namespace

const char *e01_extension(const unsigned int segment) {
    return segment < E01_SEGMENTS ? e01_extensions.text[segment].data() : nullptr;
}

void register_header_check_e01(file_stat_t *file_stat) {
    register_header_check(0, e01_header, sizeof(e01_header), header_check_e01, file_stat);
}

int header_check_e01(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 13)
        return 0;
    const char *extension = e01_extension(fb_le16(buffer, 9));
    if (extension == nullptr)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = extension;
    file_recovery_new->file_check = file_check_e01;
    return 1;
}

void file_check_e01(file_recovery_t *file_recovery) {
    static const unsigned char next_section[16] = {'n', 'e', 'x', 't'};
    static const unsigned char done_section[16] = {'d', 'o', 'n', 'e'};
    const uint64_t carved = file_recovery->file_size;
    file_search_footer(file_recovery, next_section, sizeof(next_section), 60);
    if (file_recovery->file_size != 0)
        return;
    file_recovery->file_size = carved;
    file_search_footer(file_recovery, done_section, sizeof(done_section), 60);
}

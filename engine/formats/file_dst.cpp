// file_dst.cpp - Tajima embroidery designs: a text header of "LA:", "ST:" (the stitch
// count) and "CO:" fields; 3 bytes a stitch after the 512-byte header.
#include "formats/file_dst.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char header_dst[4] = {0x0D, 'S', 'T', ':'};

static bool dst_space(const unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads an unsigned decimal number at pos as scanf's "%u" would, never past size: white
// space, then an optional sign, then digits.  False when the text (a zero byte or the end
// of the buffer) ends before anything but white space; value is 0 when no digit follows.
static bool dst_number(const unsigned char *text, const unsigned int size, unsigned int pos, uint32_t &value) {
    value = 0;
    while (pos < size && dst_space(text[pos]))
        pos++;
    if (pos >= size || text[pos] == 0)
        return false;
    bool negative = false;
    if (text[pos] == '+' || text[pos] == '-') {
        negative = text[pos] == '-';
        pos++;
    }
    for (; pos < size && text[pos] >= '0' && text[pos] <= '9'; pos++)
        value = value * 10u + static_cast<uint32_t>(text[pos] - '0');
    if (negative)
        value = 0u - value;
    return true;
}

static int header_check_dst(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 34 || memcmp(buffer, "LA:", 3) != 0 || memcmp(buffer + 30, "\rCO:", 4) != 0)
        return 0;
    uint32_t stitches;
    if (!dst_number(buffer, buffer_size, 23, stitches))
        return 0;
    return file_accept_size(file_recovery_new, file_hint_dst.extension, static_cast<uint64_t>(stitches) * 3 + 512);
}

void register_header_check_dst(file_stat_t *file_stat) {
    register_header_check(19, header_dst, sizeof(header_dst), &header_check_dst, file_stat);
}

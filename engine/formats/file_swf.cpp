// file_swf.cpp - compiled Flash movies (little-endian): "FWS" or "CWS", the version, the
// length of the whole movie uncompressed, then the frame rectangle, either as it stands
// (plain) or at the start of a zlib stream (compressed).  The rectangle is a 5-bit field
// count N, then Xmin, Xmax, Ymin and Ymax as signed N-bit fields with no gaps; a movie's
// rectangle starts at 0,0 and has a positive size.
#include "formats/file_swf.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "formats/file_inflate.h"

static const char swf_header[] = "FWS";
static const char swfc_header[] = "CWS";

void register_header_check_swf(file_stat_t *file_stat) {
    register_header_check(0, swfc_header, 3, &header_check_swfc, file_stat);
    register_header_check(0, swf_header, 3, &header_check_swf, file_stat);
}

int32_t read_SB(const unsigned char **data, unsigned int *bit, const unsigned int nbit) {
    uint32_t value = 0;
    for (unsigned int k = 0; k < nbit; k++) {
        value = (value << 1) | ((**data >> (7 - *bit)) & 1);
        if (++*bit == 8) {
            *bit = 0;
            (*data)++;
        }
    }
    if (nbit == 0 || nbit > 32)
        return 0;
    const int64_t sign = static_cast<int64_t>(1) << (nbit - 1);
    const int64_t v = static_cast<int64_t>(value);
    return static_cast<int32_t>((v ^ sign) - sign);
}

// The rectangle test on the size bytes at r; the fields must lie inside them.
static int swf_rectangle_ok(const unsigned char *r, const uint64_t size) {
    if (size < 1 || r[0] <= 15)
        return 0;
    const unsigned int nbit = r[0] >> 3;
    if (size < (5 + 4 * static_cast<uint64_t>(nbit) + 7) / 8)
        return 0;
    const unsigned char *p = r;
    unsigned int bit = 5;
    const int32_t xmin = read_SB(&p, &bit, nbit);
    const int32_t xmax = read_SB(&p, &bit, nbit);
    const int32_t ymin = read_SB(&p, &bit, nbit);
    const int32_t ymax = read_SB(&p, &bit, nbit);
    return xmin == 0 && ymin == 0 && xmax > 0 && ymax > 0;
}

int header_check_swf(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 9)
        return 0;
    const unsigned char version = buffer[3];
    const uint32_t length = fb_le32(buffer, 4);
    if (version < 3 || version > 20 || length <= 8 || !swf_rectangle_ok(buffer + 8, buffer_size - 8))
        return 0;
    return file_accept_size(file_recovery_new, file_hint_swf.extension, length);
}

int header_check_swfc(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                      const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 9)
        return 0;
    const unsigned char version = buffer[3];
    const uint32_t length = fb_le32(buffer, 4);
    if (version < 6 || version > 20 || (buffer[8] & 0x0F) != 8 || length < 9)
        return 0;
    unsigned char out[512];
    const uint64_t limit = (buffer_size < 512 ? buffer_size : 512) - 8;
    const int produced = inflate_head(buffer + 8, limit, out, sizeof(out), 0);
    if (produced < 16 || !swf_rectangle_ok(out, static_cast<uint64_t>(produced)))
        return 0;
    file_accept_size(file_recovery_new, "swc", length);
    file_recovery_new->file_check = &file_check_size_max;
    return 1;
}

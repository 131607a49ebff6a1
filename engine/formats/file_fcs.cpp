// file_fcs.cpp - FCS 3.0: the size is the end of the last segment, from the fixed header's
// offsets and the TEXT segment's $ENDDATA, $ENDSTEXT and $ENDANALYSIS keywords.
#include "formats/file_fcs.h"

#include <cstdint>
#include <cstring>

#include "carve/file_list.h"

static const unsigned char fcs_magic[6] = {'F', 'C', 'S', '3', '.', '0'};
static const unsigned int FCS_HEADER_SIZE = 58;
// Offsets are held below this so that the sizes made of them never wrap.
static const uint64_t FCS_CAP = uint64_t{1} << 48;

void register_header_check_fcs(file_stat_t *file_stat) {
    register_header_check(0, fcs_magic, sizeof(fcs_magic), header_check_fcs, file_stat);
}

namespace {

// A right-aligned decimal field of 8 bytes: blanks, then digits to its end.  false (value 0)
// for any other byte or a blank after the digits.
bool fcs_field(const unsigned char *f, uint64_t *value) {
    *value = 0;
    unsigned int i = 0;
    while (i < 8 && f[i] == ' ')
        i++;
    uint64_t v = 0;
    for (; i < 8; i++) {
        if (f[i] < '0' || f[i] > '9')
            return false;
        v = v * 10 + (f[i] - '0');
    }
    *value = v;
    return true;
}

// The number of a TEXT keyword starting at i; every read stays below limit.
uint64_t fcs_text_number(const unsigned char *buffer, uint64_t i, const uint64_t limit, const uint64_t text_end,
                         const unsigned char delimiter) {
    while (i < limit && i < text_end && buffer[i] == ' ')
        i++;
    uint64_t v = 0;
    bool digits = false;
    for (; i < limit && i < text_end; i++) {
        const unsigned char c = buffer[i];
        if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            if (v >= FCS_CAP)
                v = FCS_CAP;
            digits = true;
        } else if (c == delimiter || (c == ' ' && digits)) {
            return v;
        } else {
            return 0;
        }
    }
    return digits ? v : 0;
}

bool keyword_at(const unsigned char *buffer, const uint64_t buffer_size, const uint64_t i, const char *keyword,
                const unsigned char delimiter) {
    const uint64_t n = strlen(keyword);
    return i + 1 + n < buffer_size && memcmp(buffer + i + 1, keyword, n) == 0 && buffer[i + 1 + n] == delimiter;
}

} // namespace

int header_check_fcs(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < FCS_HEADER_SIZE || memcmp(buffer, fcs_magic, sizeof(fcs_magic)) != 0)
        return 0;
    uint64_t text_start, text_end, data_start, data_end, analysis_start, analysis_end;
    fcs_field(buffer + 10, &text_start);
    fcs_field(buffer + 18, &text_end);
    fcs_field(buffer + 26, &data_start);
    fcs_field(buffer + 34, &data_end);
    fcs_field(buffer + 42, &analysis_start);
    const bool analysis_valid = fcs_field(buffer + 50, &analysis_end);
    if (text_start > text_end || data_start > data_end)
        return 0;
    uint64_t stext_end = 0;
    bool scan_text = true;
    if (!analysis_valid) {
        if (analysis_start != 0)
            return 0;
        analysis_end = 0;
    } else {
        if (analysis_end < analysis_start)
            return 0;
        if (data_end != 0 && analysis_end != 0)
            scan_text = false;
    }
    // The TEXT keywords; its delimiter must lie in the bytes given.
    if (scan_text && text_end != 0 && text_start < buffer_size) {
        const unsigned char delimiter = buffer[text_start];
        for (uint64_t i = 0; i < text_end && i + 1 < buffer_size; i++) {
            if (buffer[i] != delimiter)
                continue;
            if (keyword_at(buffer, buffer_size, i, "$ENDDATA", delimiter) && i + 10 < text_end)
                data_end = fcs_text_number(buffer, i + 10, buffer_size, text_end, delimiter);
            else if (keyword_at(buffer, buffer_size, i, "$ENDSTEXT", delimiter) && i + 11 < text_end)
                stext_end = fcs_text_number(buffer, i + 11, buffer_size, text_end, delimiter);
            else if (keyword_at(buffer, buffer_size, i, "$ENDANALYSIS", delimiter) && i + 14 < text_end)
                analysis_end = fcs_text_number(buffer, i + 14, buffer_size, text_end, delimiter);
        }
    }
    data_end = data_end < FCS_CAP ? data_end : FCS_CAP;
    analysis_end = analysis_end < FCS_CAP ? analysis_end : FCS_CAP;
    uint64_t size = data_end + 9;
    if (analysis_end + 9 > size)
        size = analysis_end + 9;
    if (stext_end + 9 > size)
        size = stext_end + 9;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_fcs.extension;
    file_recovery_new->min_filesize = FCS_HEADER_SIZE;
    file_recovery_new->data_check = data_check_size;
    file_recovery_new->file_check = file_check_size;
    file_recovery_new->calculated_file_size = size;
    return 1;
}

// file_xm.cpp - FastTracker II extended modules (little-endian).  Module header: the
// 17-byte magic, name, tracker name and version; the number of patterns at 70 and of
// instruments at 72 (16-bit); the pattern headers start at 336.  Pattern: header length
// (32-bit, 9), packing type (1 byte), rows (16-bit), packed data size (16-bit), the data.
// Instrument: header length (32-bit), name and type (23 bytes), number of samples
// (16-bit); with samples the header is 263 bytes, followed by the samples' 40-byte
// headers, each starting with its sample's length (32-bit), and then the samples' data.
#include "formats/file_xm.h"

#include <cstdio>

#include "carve/file_list.h"
#include "core/log.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

#define XM_PATTERNS 70
#define XM_FIRST_PATTERN 336u
#define XM_INSTRUMENT_MIN 29u
#define XM_INSTRUMENT_WITH_SAMPLES 263u

FILE_SIGNATURE_CHECKED_BY(header_check_xm, file_hint_xm.extension, 365, &file_check_xm)

static bool xm_read16(FILE *handle, unsigned int *value) {
    unsigned char b[2];
    if (fread(b, sizeof(b), 1, handle) != 1)
        return false;
    *value = fb_le16(b, 0);
    return true;
}

static bool xm_read32(FILE *handle, uint32_t *value) {
    unsigned char b[4];
    if (fread(b, sizeof(b), 1, handle) != 1)
        return false;
    *value = fb_le32(b, 0);
    return true;
}

static bool xm_skip(FILE *handle, const uint64_t count) {
    return my_fseek(handle, static_cast<int64_t>(count), SEEK_CUR) >= 0;
}

// The patterns and instruments from 336 on; adds what it walks to *size.  False when a
// read or seek fails or a header is not as expected.
static bool xm_walk(FILE *handle, const unsigned int patterns, const unsigned int instruments, uint64_t *size) {
    for (unsigned int p = 0; p < patterns; p++) {
        uint32_t header = 0;
        unsigned int data = 0;
        if (!xm_read32(handle, &header))
            return false;
        log_redirect(LOG_LEVEL_DEBUG, "xm: pattern header of size %u\n", header);
        if (header != 9 || !xm_skip(handle, 3) || !xm_read16(handle, &data))
            return false;
        log_redirect(LOG_LEVEL_DEBUG, "xm: pattern data of size %u\n", data);
        if (!xm_skip(handle, data))
            return false;
        *size += static_cast<uint64_t>(header) + data;
    }
    for (unsigned int i = 0; i < instruments; i++) {
        uint32_t header = 0;
        unsigned int samples = 0;
        if (!xm_read32(handle, &header))
            return false;
        log_redirect(LOG_LEVEL_DEBUG, "xm: instrument header of size %u\n", header);
        if (header < XM_INSTRUMENT_MIN || !xm_skip(handle, 23) || !xm_read16(handle, &samples))
            return false;
        log_redirect(LOG_LEVEL_DEBUG, "xm: instrument with %u samples\n", samples);
        *size += header;
        if (samples == 0) {
            if (!xm_skip(handle, header - XM_INSTRUMENT_MIN))
                return false;
            continue;
        }
        if (header != XM_INSTRUMENT_WITH_SAMPLES) {
            log_redirect(LOG_LEVEL_DEBUG, "xm: UNEXPECTED HEADER SIZE OF %u,  PLEASE REPORT THE FILE!\n", header);
            return false;
        }
        if (!xm_skip(handle, XM_INSTRUMENT_WITH_SAMPLES - XM_INSTRUMENT_MIN))
            return false;
        // All the sample headers come first, then all the samples' data.
        uint64_t data = 0;
        for (unsigned int s = 0; s < samples; s++) {
            uint32_t length = 0;
            if (!xm_read32(handle, &length))
                return false;
            log_redirect(LOG_LEVEL_DEBUG, "xm: sample with length of %u\n", length);
            if (!xm_skip(handle, 36))
                return false;
            *size += 40;
            data += length;
        }
        if (!xm_skip(handle, data))
            return false;
        *size += data;
    }
    return true;
}

void file_check_xm(file_recovery_t *file_recovery) {
    FILE *handle = file_recovery->handle;
    file_recovery->file_size = 0;
    file_recovery->offset_error = 0;
    file_recovery->offset_ok = 0;
    unsigned int patterns = 0;
    unsigned int instruments = 0;
    if (handle == nullptr || my_fseek(handle, XM_PATTERNS, SEEK_SET) < 0 || !xm_read16(handle, &patterns) ||
        !xm_read16(handle, &instruments))
        return;
    log_redirect(LOG_LEVEL_DEBUG, "xm: %u patterns, %u instruments\n", patterns, instruments);
    if (!xm_skip(handle, XM_FIRST_PATTERN - (XM_PATTERNS + 4)))
        return;
    uint64_t size = XM_FIRST_PATTERN;
    if (!xm_walk(handle, patterns, instruments, &size)) {
        log_redirect(LOG_LEVEL_DEBUG, "xm: lost sync at pos %li\n", ftell(handle));
        file_recovery->offset_error = size;
        return;
    }
    file_recovery->file_size = size;
}

void register_header_check_xm(file_stat_t *file_stat) {
    register_header_check(0, "Extended Module: ", 17, &header_check_xm, file_stat);
}

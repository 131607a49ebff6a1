// log.cpp - the engine's diagnostic log.
#include "core/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Null while no log is open. log_handler uses it untested, so log_redirect checks it first.
FILE *log_handle = nullptr;
unsigned int log_levels = LOG_LEVELS_DEFAULT;
// Once set to 1 by a failed write, flush or close it stays so, and log_close reports it for later
// logs as well.
int f_status = 0;

int log_handler(const char *format, va_list ap) {
    const int res = vfprintf(log_handle, format, ap);
    if (res < 0) {
        f_status = 1;
        return 0;
    }
    return res;
}

FILE *open_stream(const char *name, const char *mode, int *errsv) {
    // A successful fopen need not reset errno, so it is cleared first to keep an older error out
    // of *errsv.
    errno = 0;
    FILE *f = fopen(name, mode);
    if (errsv != nullptr)
        *errsv = errno;
    return f;
}

} // namespace

FILE *log_open(const char *default_filename, const int mode, int *errsv) {
    if (log_handle != nullptr)
        log_close(); // never leak an earlier stream
    if (mode == 1) {
        log_handle = open_stream(default_filename, "w", errsv);
        return log_handle;
    }
    log_handle = open_stream(default_filename, "a", errsv);
    if (log_handle == nullptr)
        return nullptr;
    // Start each run on a fresh line; a file that takes no write is recreated empty.
    if (fputc('\n', log_handle) == EOF || fflush(log_handle) != 0) {
        // The second open may fail as well; log_handle is then null, messages are dropped, and
        // *errsv tells of this attempt, not the first.
        fclose(log_handle);
        log_handle = open_stream(default_filename, "w", errsv);
    }
    return log_handle;
}

FILE *log_open_default(const char *default_filename, const int mode, int *errsv) {
    // With a log already open, the name and mode are ignored and *errsv is left untouched.
    if (log_handle != nullptr)
        return log_handle;
    const char *dir = getenv("USERPROFILE");
    if (dir == nullptr)
        dir = getenv("HOMEPATH");
    if (dir != nullptr) {
        std::string path = std::string(dir) + "/" + default_filename;
        // A path of 4096 characters or more is given up for the bare file name, which is resolved
        // against the current directory.
        if (path.size() < 4096)
            return log_open(path.c_str(), mode, errsv);
    }
    return log_open(default_filename, mode, errsv);
}

unsigned int log_set_levels(const unsigned int levels) {
    const unsigned int old = log_levels;
    log_levels = levels;
    return old;
}

int log_redirect(const unsigned int level, const char *format, ...) {
    // The filter comes before any formatting, so a message that is switched off costs only this
    // test. One shared bit between level and mask is enough to let it through.
    if ((level & log_levels) == 0 || log_handle == nullptr)
        return 0;
    va_list ap;
    va_start(ap, format);
    const int res = log_handler(format, ap);
    va_end(ap);
    return res;
}

// There is no return value, so a failed flush is only remembered, for log_close to report.
void log_flush(void) {
    if (log_handle != nullptr && fflush(log_handle) != 0)
        f_status = 1;
}

int log_close(void) {
    if (log_handle != nullptr) {
        if (fclose(log_handle) != 0)
            f_status = 1;
        // After fclose the stream is gone even if closing failed, so the handle is cleared either
        // way and later messages are dropped until a new log_open.
        log_handle = nullptr;
    }
    return f_status;
}

// Each row is built in a local buffer and logged with one call; length 0 logs nothing. 20 bytes
// give rows 0000 and 0010, the second with 4 hex pairs and blanks in place of the other 12.
void dump_log(const void *buf, const unsigned int length) {
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    for (unsigned int row = 0; row < length; row += 16) {
        // "%04X " + 16 * 2 + 4 + 2 + 16 * 2 + 1 characters at most, plus room for wide offsets
        char line[128];
        int n = snprintf(line, sizeof(line), "%04X ", row);
        for (unsigned int j = 0; j < 16; j++) {
            if (row + j < length)
                n += snprintf(line + n, sizeof(line) - n, "%02x", p[row + j]);
            else
                n += snprintf(line + n, sizeof(line) - n, "  ");
            if (j % 4 == 3)
                line[n++] = ' ';
        }
        line[n++] = ' ';
        line[n++] = ' ';
        for (unsigned int j = 0; j < 16; j++) {
            if (row + j < length) {
                const unsigned char c = p[row + j];
                // Only printable ASCII is shown as itself, so a line feed or a zero byte in the
                // data cannot break the row.
                line[n++] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
            } else {
                line[n++] = ' ';
                line[n++] = ' ';
            }
        }
        line[n++] = '\n';
        line[n] = '\0';
        // The row goes through "%s" because its character column may hold percent signs, which
        // must not be read as conversions.
        log_redirect(LOG_LEVEL_INFO, "%s", line);
    }
}

namespace {

// One half of a dump2_log row: 8 hex pairs with a blank after the 4th and 8th, two blanks,
// 8 characters.  Positions past the end show two blanks (hex) and one blank (character).
int dump2_half(char *line, int n, const unsigned char *p, unsigned int row, unsigned int len) {
    // Writes 28 characters, 16 + 2 for the hex part, 2 blanks and 8 for the text, whether the data
    // fills the row or not, so the second half starts at the same column in each row with an
    // equally wide offset. The new position is returned for the caller to go on from; no
    // terminator is written here.
    for (unsigned int j = 0; j < 8; j++) {
        if (row + j < len) {
            static const char hex[] = "0123456789abcdef";
            line[n++] = hex[p[row + j] >> 4];
            line[n++] = hex[p[row + j] & 0xF];
        } else {
            line[n++] = ' ';
            line[n++] = ' ';
        }
        if (j % 4 == 3)
            line[n++] = ' ';
    }
    line[n++] = ' ';
    line[n++] = ' ';
    for (unsigned int j = 0; j < 8; j++) {
        if (row + j < len) {
            const unsigned char c = p[row + j];
            line[n++] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
        } else {
            line[n++] = ' ';
        }
    }
    return n;
}

} // namespace

// Both buffers must hold len bytes, as one offset and one length serve for the two.
void dump2_log(const void *buf1, const void *buf2, const unsigned int len) {
    const unsigned char *p1 = static_cast<const unsigned char *>(buf1);
    const unsigned char *p2 = static_cast<const unsigned char *>(buf2);
    for (unsigned int row = 0; row < len; row += 8) {
        char line[128];
        int n = snprintf(line, sizeof(line), "%04X ", row);
        n = dump2_half(line, n, p1, row, len);
        line[n++] = ' ';
        line[n++] = ' ';
        n = dump2_half(line, n, p2, row, len);
        line[n++] = '\n';
        line[n] = '\0';
        log_redirect(LOG_LEVEL_INFO, "%s", line);
    }
}

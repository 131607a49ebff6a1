// intrf.cpp - the screen buffer.
#include "core/intrf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log.h"

char intr_buffer_screen[MAX_LINES][BUFFER_LINE_LENGTH + 1];
int intr_nbr_line = 0;

namespace {

// While this is set screen_buffer_add drops its text, so the warning appears once per filling;
// screen_buffer_reset clears it.
int intr_overflowed = 0; // the full-buffer warning was written

void screen_buffer_full(void) {
    log_warning("Buffer can't store more than %d lines.\n", MAX_LINES);
    intr_overflowed = 1;
}

} // namespace

void screen_buffer_reset(void) {
    intr_nbr_line = 0;
    intr_overflowed = 0;
    memset(intr_buffer_screen, 0, sizeof(intr_buffer_screen));
}

int screen_buffer_add(const char *_format, ...) {
    char tmp_line[BUFFER_LINE_LENGTH + 1];
    va_list ap;
    va_start(ap, _format);
    vsnprintf(tmp_line, sizeof(tmp_line), _format, ap);
    va_end(ap);
    tmp_line[BUFFER_LINE_LENGTH] = '\0';
    if (intr_overflowed)
        return 0;
    if (intr_nbr_line >= MAX_LINES) {
        screen_buffer_full();
        return 0;
    }
    const char *start = tmp_line;
    // Each pass copies the text up to the next line feed. "a\nb" ends the current line with "a"
    // and leaves "b" on the next one, which stays open for the following call to continue.
    for (;;) {
        const char *lf = strchr(start, '\n');
        const size_t piece = (lf != nullptr ? static_cast<size_t>(lf - start) : strlen(start));
        char *line = intr_buffer_screen[intr_nbr_line];
        const size_t used = strlen(line);
        const size_t room = BUFFER_LINE_LENGTH - used;
        // Text past the end of a line is dropped, not wrapped: with 250 characters used, a piece
        // of 10 adds 5.
        const size_t n = (piece < room ? piece : room);
        memcpy(line + used, start, n);
        line[used + n] = '\0';
        if (lf == nullptr)
            return 0;
        intr_nbr_line++;
        if (intr_nbr_line >= MAX_LINES) {
            screen_buffer_full();
            return 0;
        }
        intr_buffer_screen[intr_nbr_line][0] = '\0';
        start = lf + 1;
    }
}

void screen_buffer_to_log(void) {
    int i;
    for (i = 0; i < intr_nbr_line && i < MAX_LINES; i++)
        log_info("%s\n", intr_buffer_screen[i]);
    // After a full buffer i equals MAX_LINES, so the bound has to be tested before the line is
    // read.
    if (i < MAX_LINES && intr_buffer_screen[i][0] != '\0')
        log_info("%s\n", intr_buffer_screen[i]);
}

// intrf.h - the screen buffer: 200 lines of at most 255 characters, filled by the
// partition-table readers and copied into the log.
#pragma once

#define MAX_LINES 200
#define BUFFER_LINE_LENGTH 255

extern char intr_buffer_screen[MAX_LINES][BUFFER_LINE_LENGTH + 1];
extern int intr_nbr_line; // line being filled; MAX_LINES once the buffer is full

// Empties every line and makes line 0 the current one.
void screen_buffer_reset(void);
// printf-style text (cut at 255 characters) appended line by line; returns 0.
int screen_buffer_add(const char *_format, ...) __attribute__((format(printf, 1, 2)));
// Writes each stored line (and the current one when not empty) with "%s\n" at the
// information level.
void screen_buffer_to_log(void);

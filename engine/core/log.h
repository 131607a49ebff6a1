// log.h - the engine's diagnostic log ("marvolin.log" when the program is asked for it).
//
// A message is written when its level bit is in the level mask (initially 0x3FE, debug
// off) and a log is open.  The log adds nothing to the text: each message carries its own
// line feeds.
#pragma once

#include <cstdio>

#define LOG_LEVEL_DEBUG 1u
#define LOG_LEVEL_TRACE 2u
#define LOG_LEVEL_QUIET 4u
#define LOG_LEVEL_INFO 8u
#define LOG_LEVEL_VERBOSE 16u
#define LOG_LEVEL_PROGRESS 32u
#define LOG_LEVEL_WARNING 64u
#define LOG_LEVEL_ERROR 128u
#define LOG_LEVEL_PERROR 256u
#define LOG_LEVEL_CRITICAL 512u

#define LOG_LEVELS_DEFAULT 0x3FEu

// Opens the log; mode 1 creates (truncates) the file, any other mode appends: a line feed
// is written and flushed at once, and when that fails the file is opened again from empty.
// *errsv receives the error number of the last open attempt.  Returns the stream or NULL.
FILE *log_open(const char *default_filename, const int mode, int *errsv);
// The open log if there is one, else log_open of default_filename inside the user's home
// directory ($USERPROFILE, else $HOMEPATH), or of default_filename alone.
FILE *log_open_default(const char *default_filename, const int mode, int *errsv);
// Replaces the level mask; returns the previous one.
unsigned int log_set_levels(const unsigned int levels);
// printf-style message at a level; returns the characters written, 0 when filtered.
int log_redirect(const unsigned int level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void log_flush(void);
// Closes the log; returns 1 when a write or the closing failed, else 0.
int log_close(void);
// Hex dump of len bytes at the information level, 16 bytes a row.
void dump_log(const void *buf, const unsigned int length);
// Two buffers side by side, 8 bytes of each a row, at the information level.
void dump2_log(const void *buf1, const void *buf2, const unsigned int len);

#define log_debug(...) log_redirect(LOG_LEVEL_DEBUG, __VA_ARGS__)
#define log_trace(...) log_redirect(LOG_LEVEL_TRACE, __VA_ARGS__)
#define log_info(...) log_redirect(LOG_LEVEL_INFO, __VA_ARGS__)
#define log_verbose(...) log_redirect(LOG_LEVEL_VERBOSE, __VA_ARGS__)
#define log_warning(...) log_redirect(LOG_LEVEL_WARNING, __VA_ARGS__)
#define log_error(...) log_redirect(LOG_LEVEL_ERROR, __VA_ARGS__)
#define log_critical(...) log_redirect(LOG_LEVEL_CRITICAL, __VA_ARGS__)

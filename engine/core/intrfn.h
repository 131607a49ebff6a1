// intrfn.h - number reading for the command-text interface.
#pragma once

#include <cstdint>

// Reads a decimal number from *current_cmd (leading commas skipped) and moves the text
// past it to the next comma or its end.  Returns the number when val_min equals val_max or
// the number lies in [val_min, val_max]; otherwise logs the prompt, the bounds and
// "Invalid value" and returns val_cur.  Without a command text returns val_cur.
uint64_t ask_number_cli(char **current_cmd, const uint64_t val_cur, const uint64_t val_min,
                        const uint64_t val_max, const char *_format, ...)
    __attribute__((format(printf, 5, 6)));
// The decimal number at the start of nptr, stopping at the first non-digit.
uint64_t atouint64(const char *nptr);
// No curses library is built in: "None".
const char *mv_curses_version(void);

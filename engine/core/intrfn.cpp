// intrfn.cpp - number reading for the command-text interface.
#include "core/intrfn.h"

#include <cstdarg>
#include <cstdio>

#include "core/log.h"

// Text that does not start with a digit, a sign or a blank included, gives 0.
uint64_t atouint64(const char *nptr) {
    uint64_t value = 0;
    for (; *nptr >= '0' && *nptr <= '9'; nptr++)
        value = value * 10 + static_cast<uint64_t>(*nptr - '0');
    return value;
}

uint64_t ask_number_cli(char **current_cmd, const uint64_t val_cur, const uint64_t val_min,
                        const uint64_t val_max, const char *_format, ...) {
    if (current_cmd == nullptr || *current_cmd == nullptr)
        return val_cur;
    while (**current_cmd == ',')
        (*current_cmd)++;
    const uint64_t value = atouint64(*current_cmd);
    // Anything after the digits is skipped too: "12ab,7" yields 12 and leaves the text at ",7",
    // whose comma the next call skips.
    while (**current_cmd != ',' && **current_cmd != '\0')
        (*current_cmd)++;
    // Equal bounds switch the range check off. A rejected number has still been consumed, so the
    // next call goes on with the following one.
    if (val_min == val_max || (value >= val_min && value <= val_max))
        return value;
    char prompt[256];
    va_list ap;
    va_start(ap, _format);
    vsnprintf(prompt, sizeof(prompt), _format, ap);
    va_end(ap);
    log_error("%s", prompt);
    log_error("(%llu-%llu) :", static_cast<unsigned long long>(val_min), static_cast<unsigned long long>(val_max));
    log_error("Invalid value\n");
    return val_cur;
}

const char *mv_curses_version(void) { return "None"; }

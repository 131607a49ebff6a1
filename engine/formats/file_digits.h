// file_digits.h - dates written as decimal digits in headers, read by position.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>

// True when bytes from to last (inclusive) are all decimal digits.
static inline bool fd_all_digits(const unsigned char *p, const unsigned int from, const unsigned int last) {
    for (unsigned int i = from; i <= last; i++)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

// The value of the count digits at off, each taken as its byte minus '0'.
static inline int fd_number(const unsigned char *p, const unsigned int off, const unsigned int count) {
    int value = 0;
    for (unsigned int i = 0; i < count; i++)
        value = value * 10 + (static_cast<int>(p[off + i]) - '0');
    return value;
}

// The local time of the given date (daylight saving time decided by the conversion).
static inline int32_t fd_local_time(const int year, const int month, const int day, const int hour,
                                    const int minute, const int second) {
    struct tm tm_time;
    memset(&tm_time, 0, sizeof(tm_time));
    tm_time.tm_year = year - 1900;
    tm_time.tm_mon = month - 1;
    tm_time.tm_mday = day;
    tm_time.tm_hour = hour;
    tm_time.tm_min = minute;
    tm_time.tm_sec = second;
    tm_time.tm_isdst = -1;
    return static_cast<int32_t>(mktime(&tm_time));
}

// common.cpp - allocation, times, names and small text helpers of the engine.
#include "core/common.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/log.h"
#include "winapi.h"

// Gives the engine zero-filled allocation, conversion of FAT and NTFS times to 32-bit Unix
// seconds, label and text helpers, and release of disk and partition lists. The state shared here
// is secwest: set_secwest fills it and date_dos2unix adds it, so FAT times count as UTC until
// set_secwest has run. The functions returning new strings take them from MALLOC, so they never
// hand back a failed allocation.
int32_t secwest = 0;

void *MALLOC(size_t size) {
    if (size == 0)
        size = 1; // a unique, releasable block even for an empty request
    // The zero fill is relied on: strip_dup copies only the text and lets the last byte of the
    // block be its terminator.
    void *res = calloc(1, size);
    if (res == nullptr) {
        log_critical("\nCan't allocate %lu bytes of memory.\n", static_cast<unsigned long>(size));
        log_close();
        exit(1);
    }
    return res;
}

void set_secwest(void) {
    tzset();
    const time_t now = time(nullptr);
    struct tm tmptr;
    long west = timezone;
    // Daylight time moves the clock an hour east: for UTC+1, -3600 becomes -7200 in summer. If
    // localtime_r fails, the standard offset stays.
    if (localtime_r(&now, &tmptr) != nullptr && tmptr.tm_isdst > 0)
        west -= 3600;
    secwest = static_cast<int32_t>(west);
}

int32_t date_dos2unix(const unsigned short f_time, const unsigned short f_date) {
    // Cumulative days before each month; the month is masked to 16 entries, not validated.
    static const int day_n[16] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 0, 0, 0, 0};
    const int month = ((f_date >> 5) - 1) & 15;
    const int year = f_date >> 9; // years since 1980
    // 3653 is one more than the days from 1970 to 1980, counting the leap day of 1980 ahead;
    // January and February of a leap year take it back. 1 January 1980 gives 3653 - 1 = 3652, and
    // 1 January 1981 gives 365 + 3653 = 4018, 366 days later.
    const int64_t days = (f_date & 31) - 1 + day_n[month] + year / 4 + 365 * year + 3653 -
                         ((year & 3) == 0 && month < 2 ? 1 : 0);
    const int64_t secs = 2 * (f_time & 31) + 60 * ((f_time >> 5) & 63) + 3600 * (f_time >> 11) +
                         86400 * days + secwest;
    return static_cast<int32_t>(secs);
}

int32_t mv_ntfs2utc(const int64_t ntfstime) {
    // The offset from 1601 to 1970 is a whole number of seconds (11644473600), so it is
    // taken off after the division, which any 64-bit time survives. The quotient is
    // rounded toward zero as the division of the difference would be: a positive time
    // before 1970 with a part second gets one second more.
    int64_t seconds = ntfstime / 10000000 - INT64_C(11644473600);
    // Half a second before 1970 divides to 11644473599 with a remainder, so seconds is -1 here and
    // becomes 0.
    if (seconds < 0 && ntfstime % 10000000 > 0)
        seconds++;
    return static_cast<int32_t>(seconds);
}

unsigned int UCSle2str(char *to, const uint16_t *from, const unsigned int len) {
    // The units are read byte by byte: names come from unaligned on-disk buffers.
    const unsigned char *src = reinterpret_cast<const unsigned char *>(from);
    unsigned int i;
    for (i = 0; i < len; i++) {
        const unsigned int unit = src[2 * i] | (static_cast<unsigned int>(src[2 * i + 1]) << 8);
        if (unit == 0) {
            to[i] = '\0';
            return i;
        }
        to[i] = (unit >= 256 ? '?' : static_cast<char>(unit));
    }
    // No zero unit among the len read: to then holds len characters without a terminator, which
    // the caller must add.
    return i;
}

unsigned int str2UCSle(uint16_t *to, const char *from, const unsigned int len) {
    unsigned char *dst = reinterpret_cast<unsigned char *>(to);
    unsigned int i;
    for (i = 0; i < len; i++) {
        // The signed step makes bytes from 0x80 up widen with ones: 0xE9 becomes 0xFFE9, not
        // 0x00E9.
        const uint16_t unit = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(from[i])));
        dst[2 * i] = static_cast<unsigned char>(unit & 0xFF);
        dst[2 * i + 1] = static_cast<unsigned char>(unit >> 8);
        if (from[i] == '\0')
            return i;
    }
    return i;
}

char *strip_dup(char *str) {
    char *begin = str;
    while (*begin != '\0' && isspace(static_cast<unsigned char>(*begin)))
        begin++;
    char *end = begin + strlen(begin);
    while (end > begin && isspace(static_cast<unsigned char>(end[-1])))
        end--;
    // Cuts the caller's own string, so str must be writable; this happens even when NULL is
    // returned below.
    if (*end != '\0')
        *end = '\0';
    if (end - begin < 2)
        return nullptr;
    char *res = static_cast<char *>(MALLOC(end - begin + 1));
    memcpy(res, begin, end - begin);
    return res;
}

void set_part_name(partition_t *partition, const char *src, const unsigned int max_size) {
    unsigned int i;
    // Stops at 127 characters to leave room for the terminator; src needs no terminator if
    // max_size bounds it.
    for (i = 0; i < sizeof(partition->fsname) - 1 && i < max_size && src[i] != '\0'; i++)
        partition->fsname[i] = src[i];
    partition->fsname[i] = '\0';
}

void set_part_name_chomp(partition_t *partition, const char *src, const unsigned int max_size) {
    set_part_name(partition, src, max_size);
    size_t n = strlen(partition->fsname);
    while (n > 0 && partition->fsname[n - 1] == ' ')
        partition->fsname[--n] = '\0';
}

char *mv_getcwd(char *buf, unsigned long size) {
    if (buf == nullptr || size == 0)
        return nullptr;
    const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), buf);
    // When the buffer is too small, Windows returns the size it needs, so a result of size or more
    // means no path was stored.
    if (n == 0 || n >= size)
        return nullptr;
    return buf;
}

char *get_default_location(void) {
    char dst_directory[4096];
    if (mv_getcwd(dst_directory, sizeof(dst_directory)) == nullptr) {
        dst_directory[0] = '.';
        dst_directory[1] = '\0';
    }
    const size_t n = strlen(dst_directory);
    char *res = static_cast<char *>(MALLOC(n + 1));
    memcpy(res, dst_directory, n + 1);
    return res;
}

int delete_list_disk(list_disk_t *list_disk) {
    int write_used = 0;
    while (list_disk != nullptr) {
        list_disk_t *next = list_disk->next;
        disk_t *disk = list_disk->disk;
        if (disk != nullptr) {
            // Read before clean, which releases the disk record.
            write_used |= disk->write_used;
            if (disk->clean != nullptr)
                disk->clean(disk);
        }
        free(list_disk);
        list_disk = next;
    }
    return write_used;
}

void part_free_list(list_part_t *list_part) {
    while (list_part != nullptr) {
        list_part_t *next = list_part->next;
        free(list_part->part);
        free(list_part);
        list_part = next;
    }
}

void part_free_list_only(list_part_t *list_part) {
    while (list_part != nullptr) {
        list_part_t *next = list_part->next;
        free(list_part);
        list_part = next;
    }
}

void display_message(const char *msg) {
    log_info("%s", msg);
}

unsigned int up2power(const unsigned int number) {
    // Without this test power would shift out to 0 and the loop would never end. Otherwise 5 gives
    // 8, 8 stays 8 and 0 gives 1.
    if (number > 0x80000000u)
        return 0; // no 32-bit power of two is that large
    unsigned int power = 1;
    while (power < number)
        power <<= 1;
    return power;
}

#if !defined(__GLIBC__)
char *strcasestr(const char *haystack, const char *needle) {
    const size_t n = strlen(needle);
    for (; *haystack != '\0'; haystack++) {
        size_t i = 0;
        // A match cannot run past the end of haystack: its terminator differs from every needle
        // character before n.
        while (i < n && tolower(static_cast<unsigned char>(haystack[i])) ==
                            tolower(static_cast<unsigned char>(needle[i])))
            i++;
        if (i == n)
            return const_cast<char *>(haystack);
    }
    // Reached with an empty needle only when haystack is empty too, which counts as a match.
    return n == 0 ? const_cast<char *>(haystack) : nullptr;
}
#endif

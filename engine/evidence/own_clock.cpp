// own_clock.cpp - the times a file keeps of itself.
#include "evidence/own_clock.h"
#include "winapi.h"

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace {

// Days from 1970-01-01 to the date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, const unsigned m, const unsigned d) {
    // The year is counted from March, which puts the leap day at its very end, so no month's
    // offset depends on it; January and February belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too, so yoe stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    // Months run from 0 for March to 11 for February, and (153 * month + 2) / 5 is the number of
    // days before each: 0, 31, 61, 92 and so on. For 1970-01-01 the year 1969 gives era 4, yoe
    // 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

// A time of the fields, or OWN_TIME_NONE when they are not a date (zeros, as unset ones are).
int64_t time_of(const int y, const int mo, const int d, const int h, const int mi, const int s) {
    // The lower bounds also refuse the -1 that digits returns, so callers pass its results on
    // unchecked. Second 60 is let through for a leap second and counts as the start of the next
    // minute.
    if (y < 1980 || y > 2200 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || s < 0 || s > 60)
        return OWN_TIME_NONE;
    return days_from_civil(y, (unsigned)mo, (unsigned)d) * 86400 + h * 3600 + mi * 60 + s;
}

// n digits at text as a number; -1 when one is not a digit.
int digits(const char *text, const size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; i++) {
        // The cast keeps a char above 0x7F from reaching isdigit as a negative value, which is
        // undefined.
        if (!isdigit((unsigned char)text[i]))
            return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// "YYYY:MM:DD HH:MM:SS", as Exif and TIFF write it.
int64_t exif_time(const char *t, const size_t n) {
    // The length is tested first, so that the fixed places up to 18 can be read. The byte between
    // date and time is not looked at.
    if (n < 19 || t[4] != ':' || t[7] != ':' || t[13] != ':' || t[16] != ':')
        return OWN_TIME_NONE;
    return time_of(digits(t, 4), digits(t + 5, 2), digits(t + 8, 2), digits(t + 11, 2), digits(t + 14, 2),
                   digits(t + 17, 2));
}

// Bounded reads of one file through the caller's reader. It holds a reference to that reader, so
// it must not outlive it.
class reading {
public:
    reading(const structure_reader &reader, const uint64_t size) : r_(reader), size_(size) {}
    uint64_t size() const { return size_; }
    bool get(const uint64_t at, void *out, const size_t n) const {
        // All n bytes or failure. Comparing n with size_ - at, once at is known to be within the
        // file, avoids the overflow that at + n could have.
        return at <= size_ && n <= size_ - at && r_.read(r_.context, at, (unsigned char *)out, n) == n;
    }
    // ok is sticky: once false it stays false and nothing more is read, so a caller can read
    // several fields and test it once. The value counts only if ok is still true afterwards.
    uint32_t u16(const uint64_t at, const bool be, bool *ok) const {
        unsigned char b[2] = {0, 0};
        *ok = *ok && get(at, b, 2);
        return be ? (uint32_t)b[0] << 8 | b[1] : (uint32_t)b[1] << 8 | b[0];
    }
    uint32_t u32(const uint64_t at, const bool be, bool *ok) const {
        unsigned char b[4] = {0, 0, 0, 0};
        *ok = *ok && get(at, b, 4);
        return be ? (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]
                  : (uint32_t)b[3] << 24 | (uint32_t)b[2] << 16 | (uint32_t)b[1] << 8 | b[0];
    }

private:
    const structure_reader &r_;
    const uint64_t size_;
};

// The latest of DateTime, DateTimeOriginal and DateTimeDigitized of the TIFF structure at
// base (its header; offsets are from it), within limit bytes of it.
int64_t tiff_time(const reading &f, const uint64_t base, const uint64_t limit) {
    unsigned char head[8];
    // The header is 8 bytes: the byte order, the number 42 written in that order, and the offset
    // of the first directory.
    if (limit < 8 || !f.get(base, head, 8) || !(memcmp(head, "II*\0", 4) == 0 || memcmp(head, "MM\0*", 4) == 0))
        return OWN_TIME_NONE;
    const bool be = head[0] == 'M';
    bool ok = true;
    int64_t latest = OWN_TIME_NONE;
    // Offsets of directories still to read, taken from the back. seen refuses an offset met
    // before, so directories that point at each other come to an end, and the loop stops at 8 of
    // them.
    std::vector<uint32_t> queue{f.u32(base + 4, be, &ok)};
    std::set<uint32_t> seen;
    while (!queue.empty() && seen.size() < 8) {
        const uint32_t ifd = queue.back();
        queue.pop_back();
        if (ifd == 0 || ifd >= limit || !seen.insert(ifd).second)
            continue;
        // Set anew for each directory, so one that cannot be read does not stop those still
        // queued.
        ok = true;
        const uint32_t n = f.u16(base + ifd, be, &ok);
        if (!ok || n > 1024)
            continue;
        for (uint32_t i = 0; i < n; i++) {
            // A directory is a 2-byte count, 12 bytes for each entry (tag, type, count, value) and
            // the 4-byte offset of the next directory. With 3 entries at ifd 8, they start at 10,
            // 22 and 34, and the next offset is at 46.
            const uint64_t entry = base + ifd + 2 + 12ull * i;
            const uint32_t tag = f.u16(entry, be, &ok), type = f.u16(entry + 2, be, &ok);
            const uint32_t count = f.u32(entry + 4, be, &ok), value = f.u32(entry + 8, be, &ok);
            if (!ok)
                break;
            if (tag == 34665 && (type == 4 || type == 13) && count == 1) {
                queue.push_back(value); // the Exif directory
            } else if ((tag == 306 || tag == 36867 || tag == 36868) && type == 2 && count >= 20 && count <= 64 &&
                       value < limit) {
                // Type 2 is ASCII: 20 is the 19 characters and a closing NUL, and 64 is what text
                // can hold. A value this long does not fit in the entry's own 4 bytes, so value is
                // its offset from base.
                char text[64];
                if (f.get(base + value, text, count))
                    latest = std::max(latest, exif_time(text, count));
            }
        }
        if (ok) {
            const uint32_t next = f.u32(base + ifd + 2 + 12ull * n, be, &ok);
            // seen holds a single offset only while the first directory is being read, so the
            // chain of next offsets is followed for one step.
            if (ok && seen.size() == 1)
                queue.push_back(next); // IFD1 after IFD0; the rest hold no times of note
        }
    }
    return latest;
}

// A JPEG's Exif times: the segments before its first scan, up to the first Exif block.
int64_t jpeg_time(const reading &f) {
    unsigned char m[4];
    if (!f.get(0, m, 2) || m[0] != 0xFF || m[1] != 0xD8)
        return OWN_TIME_NONE;
    uint64_t at = 2;
    for (int segments = 0; segments < 64 && f.get(at, m, 4) && m[0] == 0xFF; segments++) {
        if (m[1] == 0xDA || m[1] == 0xD9)
            break;
        // The length counts its own two bytes but not the marker's, so less than 2 is malformed
        // and the next segment is 2 + length further on.
        const uint64_t length = (uint64_t)m[2] << 8 | m[3];
        if (length < 2)
            break;
        char id[6];
        // The least length, 16, is 2 for itself, 6 for the Exif id and 8 for a TIFF header. The
        // TIFF structure starts after marker, length and id (2 + 2 + 6 = 10) and has length - 8
        // bytes.
        if (m[1] == 0xE1 && length >= 16 && f.get(at + 4, id, 6) && memcmp(id, "Exif\0\0", 6) == 0)
            return tiff_time(f, at + 10, length - 8);
        at += 2 + length;
    }
    return OWN_TIME_NONE;
}

// An MP4 or MOV file's movie header times (seconds since 1904).
int64_t mp4_time(const reading &f) {
    // The 24107 days between the two epochs, in seconds.
    const int64_t FROM_1904 = 2082844800;
    uint64_t at = 0;
    for (int boxes = 0; boxes < 4096 && at + 8 <= f.size(); boxes++) {
        bool ok = true;
        uint64_t size = f.u32(at, true, &ok);
        char type[4];
        if (!ok || !f.get(at + 4, type, 4))
            break;
        uint64_t header = 8;
        // Size 1 says that a 64-bit size follows the type; size 0 says that the box runs to the
        // end of the file.
        if (size == 1) {
            const uint64_t hi = f.u32(at + 8, true, &ok), lo = f.u32(at + 12, true, &ok);
            size = hi << 32 | lo;
            header = 16;
        } else if (size == 0) {
            size = f.size() - at;
        }
        // A box smaller than its header cannot be stepped over: a 64-bit size of 0 would leave at
        // where it is.
        if (!ok || size < header)
            break;
        if (memcmp(type, "moov", 4) == 0) {
            // The movie header is among the first boxes inside.
            uint64_t in = at + header;
            for (int k = 0; k < 64 && in + 8 <= at + size; k++) {
                const uint64_t inner = f.u32(in, true, &ok);
                char t[4];
                if (!ok || inner < 8 || !f.get(in + 4, t, 4))
                    break;
                if (memcmp(t, "mvhd", 4) == 0) {
                    unsigned char v[1];
                    if (!f.get(in + 8, v, 1))
                        break;
                    uint64_t made, changed;
                    // After the box header come 4 bytes of version and flags. Version 1 then holds
                    // both times in 64 bits, at 12 and 20 from the box's start; otherwise they are
                    // 32 bits wide, at 12 and 16.
                    if (v[0] == 1) {
                        made = (uint64_t)f.u32(in + 12, true, &ok) << 32 | f.u32(in + 16, true, &ok);
                        changed = (uint64_t)f.u32(in + 20, true, &ok) << 32 | f.u32(in + 24, true, &ok);
                    } else {
                        made = f.u32(in + 12, true, &ok);
                        changed = f.u32(in + 16, true, &ok);
                    }
                    if (!ok)
                        break;
                    int64_t latest = OWN_TIME_NONE;
                    // Zero is an unset time. The upper bound keeps the cast to int64_t in range.
                    for (const uint64_t t1904 : {made, changed})
                        if (t1904 != 0 && t1904 < (uint64_t)INT64_MAX / 2)
                            latest = std::max(latest, (int64_t)t1904 - FROM_1904);
                    return latest;
                }
                in += inner;
            }
            return OWN_TIME_NONE;
        }
        // Tested before the step, so at never passes the end of the file and f.size() - at cannot
        // wrap.
        if (size > f.size() - at)
            break;
        at += size;
    }
    return OWN_TIME_NONE;
}

// The latest time of a ZIP's members, by its central directory (DOS dates and times).
int64_t zip_time(const reading &f) {
    // The end record is 22 bytes and a comment of up to 65535 may follow it, so it has to begin
    // within this tail.
    const uint64_t tail = std::min<uint64_t>(f.size(), 65535 + 22);
    std::vector<unsigned char> end(tail);
    if (tail < 22 || !f.get(f.size() - tail, end.data(), tail))
        return OWN_TIME_NONE;
    // The search goes backwards from the last place where 22 bytes still fit, so the fields read
    // from e lie inside end. When nothing matches, the final e-- wraps e to (size_t)-1, which is
    // tested below.
    size_t e = tail - 22 + 1;
    while (e-- > 0)
        if (memcmp(end.data() + e, "PK\5\6", 4) == 0)
            break;
    if (e == (size_t)-1)
        return OWN_TIME_NONE;
    const auto le16 = [](const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; };
    const auto le32 = [](const unsigned char *p) {
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    };
    const uint64_t entries = le16(end.data() + e + 10);
    uint64_t at = le32(end.data() + e + 16);
    int64_t latest = OWN_TIME_NONE;
    for (uint64_t n = 0; n < entries && n < 65535; n++) {
        unsigned char c[46];
        if (!f.get(at, c, 46) || memcmp(c, "PK\1\2", 4) != 0)
            break;
        const uint32_t time = le16(c + 12), date = le16(c + 14);
        // A DOS date is 7 bits of year from 1980, 4 of month and 5 of day: 0x0021 is 1980-01-01.
        // The time holds seconds halved, so 29 there means 58. Unset fields give OWN_TIME_NONE,
        // the least int64_t, which cannot displace a real time.
        latest = std::max(latest, time_of(1980 + (int)(date >> 9), (int)(date >> 5 & 15), (int)(date & 31),
                                          (int)(time >> 11), (int)(time >> 5 & 63), (int)(time & 31) * 2));
        // The name, the extra field and the comment follow the 46 fixed bytes, and these are their
        // lengths.
        at += 46 + (uint64_t)le16(c + 28) + le16(c + 30) + le16(c + 32);
    }
    return latest;
}

// A PDF's ModDate and CreationDate ("(D:YYYYMMDDHHmmSS" and a zone) wherever its bytes
// hold them as they stand.
int64_t pdf_time(const reading &f) {
    char head[5];
    if (!f.get(0, head, 5) || memcmp(head, "%PDF-", 5) != 0)
        return OWN_TIME_NONE;
    int64_t latest = OWN_TIME_NONE;
    // A round reads up to PIECE bytes behind at most KEEP bytes left from the round before, so
    // buffer has room for both.
    const size_t PIECE = 64 * 1024, KEEP = 64;
    std::vector<char> buffer(PIECE + KEEP);
    size_t held = 0;
    for (uint64_t at = 0; at < f.size();) {
        const size_t want = (size_t)std::min<uint64_t>(PIECE, f.size() - at);
        if (!f.get(at, buffer.data() + held, want))
            break;
        held += want;
        at += want;
        for (const char *key : {"/ModDate", "/CreationDate"}) {
            const size_t k = strlen(key);
            // The key and 20 bytes after it must be held, at most 13 + 20 = 33 bytes. That is less
            // than KEEP, so a key too near the end of one piece is found again in the next.
            for (size_t i = 0; i + k + 20 <= held; i++) {
                if (memcmp(buffer.data() + i, key, k) != 0)
                    continue;
                size_t p = i + k;
                while (p < held && (buffer[p] == ' ' || buffer[p] == '\r' || buffer[p] == '\n'))
                    p++;
                // 17 is the opening "(D:" and 14 digits, down to the seconds. A date written with
                // fewer digits makes digits return -1, and time_of refuses it.
                if (p + 17 > held || buffer[p] != '(' || buffer[p + 1] != 'D' || buffer[p + 2] != ':')
                    continue;
                const char *t = buffer.data() + p + 3;
                int64_t when = time_of(digits(t, 4), digits(t + 4, 2), digits(t + 6, 2), digits(t + 8, 2),
                                       digits(t + 10, 2), digits(t + 12, 2));
                // The zone: "Z", or "+HH'mm'" / "-HH'mm'" east or west of UTC.
                if (when != OWN_TIME_NONE && p + 3 + 14 + 3 <= held && (t[14] == '+' || t[14] == '-')) {
                    const int hours = digits(t + 15, 2);
                    // A clock east of UTC is ahead of it, so "+" subtracts: 12:00 at +02 is 10:00
                    // UTC.
                    if (hours >= 0 && hours <= 14)
                        when += (t[14] == '+' ? -1 : 1) * (int64_t)hours * 3600;
                }
                latest = std::max(latest, when);
            }
        }
        // The last bytes stay, for a date cut between two pieces.
        const size_t keep = std::min(held, KEEP);
        // The two ranges overlap when held is less than twice keep, hence memmove.
        memmove(buffer.data(), buffer.data() + held - keep, keep);
        held = keep;
    }
    return latest;
}

// The last dot of the whole name is taken. One in a directory part matches nothing, as a separator
// then follows it and no listed extension holds one. A null name matches nothing either.
bool named(const char *name, std::initializer_list<const char *> extensions) {
    const char *dot = name != nullptr ? strrchr(name, '.') : nullptr;
    if (dot == nullptr)
        return false;
    for (const char *e : extensions)
        if (strcasecmp(dot + 1, e) == 0)
            return true;
    return false;
}

// The kind whose times name's files keep, by its extension.
int64_t (*clock_of(const char *name))(const reading &) {
    if (named(name, {"jpg", "jpeg", "jpe", "jfif", "thm"}))
        return jpeg_time;
    // These are read as TIFF from offset 0, with the whole file as the limit. The lambda captures
    // nothing, so it converts to the plain function pointer returned here.
    if (named(name, {"tif", "tiff", "cr2", "nef", "nrw", "dng", "arw", "srf", "sr2", "pef", "erf", "3fr",
                     "mef", "mos", "kdc", "dcr", "srw", "iiq", "fff"}))
        return [](const reading &f) { return tiff_time(f, 0, f.size()); };
    if (named(name, {"mp4", "m4a", "m4v", "m4b", "mov", "3gp", "3g2"}))
        return mp4_time;
    if (named(name, {"zip", "docx", "xlsx", "pptx", "odt", "ods", "odp", "odg", "jar", "epub", "apk"}))
        return zip_time;
    if (named(name, {"pdf"}))
        return pdf_time;
    // own_clock_known and own_time_of both take this as a kind without a clock.
    return nullptr;
}

} // namespace

bool own_clock_known(const char *name) { return clock_of(name) != nullptr; }

int64_t own_time_of(const char *name, const structure_reader &reader, const uint64_t size) {
    const auto clock = clock_of(name);
    if (reader.read == nullptr || clock == nullptr)
        return OWN_TIME_NONE;
    // The reading is a temporary that lives until the clock returns, which is enough as no clock
    // keeps it.
    return clock(reading(reader, size));
}

// file_tiff.cpp - TIFF and TIFF-based camera raw files: header checks, tag lookups in
// memory and the picture's date.  The size walk over a found file is file_tiff_walk.cpp.
#include "formats/file_tiff.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_bytes.h"

// Two signatures, one per byte order, lead to header checks that refuse embedded TIFF starts,
// choose an extension from tags and hand over to tiff_accept, which sets the date and the later
// file check. The tag decisions and the date rest on find_tag_value_from_tiff_header, which scans
// at most three directories of the buffer through tiff_scan_ifd. Offsets are computed in 64 bits
// and compared with the buffer size before anything is read, because they come straight from the
// file.
static const unsigned char tiff_header_be[4] = {'M', 'M', 0x00, 0x2A};
static const unsigned char tiff_header_le[4] = {'I', 'I', 0x2A, 0x00};
// The start of the JPEG preview's TIFF inside a Fujifilm raw file.
static const unsigned char raf_embedded_tiff[15] = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,
                                                    0x01, 0x00, 0x00, 0xF0, 0x0D, 0x00, 0x01};

unsigned int type2size(const unsigned int type) {
    switch (type) {
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
        return 8;
    // Besides unknown types this serves BYTE, ASCII, SBYTE and UNDEFINED (1, 2, 6 and 7), whose
    // values do take one byte.
    default:
        return 1;
    }
}

// Examines up to the announced count of entries of the IFD at offset ifd, each only when it
// lies wholly inside the size bytes.  Returns 1 with the value field when the tag is met.
// *exif (when given) receives the value of the last Exif IFD pointer met; *after the offset
// just past the last entry examined.
static int tiff_scan_ifd(const unsigned char *tiff, const uint64_t size, const int be, const uint64_t ifd,
                         const unsigned int tag, uint32_t *value, uint64_t *potential_error, int *has_exif,
                         uint32_t *exif, uint64_t *after) {
    // The count is read without a test: callers must ensure that ifd + 14 is within size, room for
    // the count and one entry.
    const uint64_t n = fb_u16(tiff, ifd, be);
    uint64_t e = ifd + 2;
    // A count too large for the buffer is cut short: with size 100, an IFD at 8 and 50 announced
    // entries, the entries at 10 to 82 are examined and the scan stops at 94.
    for (uint64_t k = 0; k < n && e + 12 <= size; k++, e += 12) {
        const unsigned int entry_tag = fb_u16(tiff, e, be);
        // Done before the tag comparison, so the matching entry is judged as well. For an entry at
        // 22 the recorded offset is 25, unless a lower one is already held.
        if (fb_u16(tiff, e + 2, be) > 18 && (*potential_error == TIFF_NO_ERROR || e + 3 < *potential_error))
            *potential_error = e + 3;
        if (entry_tag == tag) {
            *value = fb_u32(tiff, e + 8, be);
            // *after stays unset on this path, so a caller may use it only after a return of 0.
            return 1;
        }
        if (entry_tag == TIFF_TAG_EXIFIFD && has_exif != nullptr) {
            *has_exif = 1;
            *exif = fb_u32(tiff, e + 8, be);
        }
    }
    *after = e;
    return 0;
}

int find_tag_value_from_tiff_header(const unsigned char *tiff, const unsigned int tiff_size,
                                    const unsigned int tag, uint32_t *value, uint64_t *potential_error) {
    if (tiff_size < 8)
        return 0;
    int be;
    if (tiff[0] == 'M' && tiff[1] == 'M')
        be = 1;
    else if (tiff[0] == 'I' && tiff[1] == 'I')
        be = 0;
    else
        return 0;
    const uint64_t size = tiff_size;
    // Held in 64 bits so that an offset near 0xFFFFFFFF cannot wrap in the additions below and
    // pass the size tests.
    const uint64_t diroff = fb_u32(tiff, 4, be);
    if (diroff + 12 > size)
        return 0;
    int has_exif = 0;
    uint32_t exif = 0;
    uint64_t after = diroff + 2;
    if (diroff + 14 <= size &&
        tiff_scan_ifd(tiff, size, be, diroff, tag, value, potential_error, &has_exif, &exif, &after))
        return 1;
    uint64_t unused;
    // The Exif pointer is gathered only while IFD0 is scanned; this scan passes null pointers, so
    // directories that refer to each other cannot cause a loop. The order also sets precedence:
    // IFD0 wins over Exif, and Exif over IFD1.
    if (has_exif && static_cast<uint64_t>(exif) + 14 <= size &&
        tiff_scan_ifd(tiff, size, be, exif, tag, value, potential_error, nullptr, nullptr, &unused))
        return 1;
    // A complete scan of IFD0 leaves after on the four bytes behind its entries, where TIFF stores
    // the offset of the next directory, 0 for none.
    if (after + 4 <= size) {
        const uint64_t ifd1 = fb_u32(tiff, after, be);
        if (ifd1 != 0 && ifd1 + 14 <= size &&
            tiff_scan_ifd(tiff, size, be, ifd1, tag, value, potential_error, nullptr, nullptr, &unused))
            return 1;
    }
    return 0;
}

const unsigned char *find_tag_from_tiff_header(const unsigned char *tiff, const unsigned int tiff_size,
                                               const unsigned int tag,
                                               const unsigned char **potential_error) {
    uint64_t error = TIFF_NO_ERROR;
    uint32_t value = 0;
    const int found = find_tag_value_from_tiff_header(tiff, tiff_size, tag, &value, &error);
    // The error is passed on even when the tag is missing, and an earlier, lower address from the
    // caller is kept.
    if (error != TIFF_NO_ERROR && potential_error != nullptr &&
        (*potential_error == nullptr || tiff + error < *potential_error))
        *potential_error = tiff + error;
    // A value equal to tiff_size passes and yields the address one past the buffer, so callers
    // must check the room left before they read.
    if (!found || value > tiff_size)
        return nullptr;
    return tiff + value;
}

time_t get_date_from_tiff_header(const unsigned char *tiff, const unsigned int tiff_size) {
    static const unsigned int date_tags[3] = {TIFF_TAG_DATETIMEORIGINAL, TIFF_TAG_DATETIMEDIGITIZED,
                                              TIFF_TAG_DATETIME};
    if (tiff_size < 2 || !((tiff[0] == 'M' && tiff[1] == 'M') || (tiff[0] == 'I' && tiff[1] == 'I')))
        return 0;
    uint64_t error = TIFF_NO_ERROR;
    const unsigned char *date = nullptr;
    // A tag whose text would run past the buffer is passed over in favour of the next one.
    for (const unsigned int tag : date_tags) {
        uint32_t value;
        // Index 18, the last digit of the seconds, must be readable: with tiff_size 100 the text
        // may start at 81 at the latest.
        if (find_tag_value_from_tiff_header(tiff, tiff_size, tag, &value, &error) &&
            static_cast<uint64_t>(value) + 18 < tiff_size) {
            date = tiff + value;
            break;
        }
    }
    // A year of 0000 counts as no date; the remaining tags are not tried then.
    if (date == nullptr || memcmp(date, "0000", 4) == 0)
        return 0;
    // YYYY:MM:DD HH:MM:SS read by position; the separators are not looked at.
    const auto digit = [date](const unsigned int i) { return static_cast<int>(date[i]) - 48; };
    struct tm tm_time;
    memset(&tm_time, 0, sizeof(tm_time));
    // struct tm counts years from 1900 and months from 0, so "2015:03" becomes 115 and 2.
    tm_time.tm_year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3) - 1900;
    tm_time.tm_mon = digit(5) * 10 + digit(6) - 1;
    tm_time.tm_mday = digit(8) * 10 + digit(9);
    tm_time.tm_hour = digit(11) * 10 + digit(12);
    tm_time.tm_min = digit(14) * 10 + digit(15);
    tm_time.tm_sec = digit(17) * 10 + digit(18);
    // A negative value lets mktime work out whether daylight saving time applied.
    tm_time.tm_isdst = -1;
    return mktime(&tm_time);
}

// The Make text when the tag's value lies at least 20 bytes before the buffer's end.
static const char *tiff_make(const unsigned char *buffer, const unsigned int buffer_size) {
    uint64_t error = TIFF_NO_ERROR;
    uint32_t value;
    // The first test also keeps buffer_size - 20 from wrapping in the last one.
    if (buffer_size < 20 || !find_tag_value_from_tiff_header(buffer, buffer_size, TIFF_TAG_MAKE, &value, &error) ||
        value > buffer_size - 20)
        return nullptr;
    return reinterpret_cast<const char *>(buffer + value);
}

// Make texts compared with their closing zero byte; the 20 bytes from make are readable.
static int tiff_make_is(const char *make, const char *text) {
    // Including the zero byte makes this an exact match, so "SONY" does not match "SONY DSC". The
    // longest text, "PENTAX Corporation ", needs 19 + 1 = 20 bytes, all that tiff_make guarantees;
    // a longer one would need a larger margin there.
    return make != nullptr && memcmp(make, text, strlen(text) + 1) == 0;
}

static int tiff_has_tag(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int tag) {
    uint64_t error = TIFF_NO_ERROR;
    uint32_t value;
    return find_tag_value_from_tiff_header(buffer, buffer_size, tag, &value, &error);
}

// Accepts a TIFF-based file with the extension chosen by the caller.
static int tiff_accept(const unsigned char *buffer, const unsigned int buffer_size,
                       file_recovery_t *file_recovery_new, const char *extension) {
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = extension;
    file_recovery_new->time = static_cast<int32_t>(get_date_from_tiff_header(buffer, buffer_size));
    file_recovery_new->file_check = &file_check_tiff;
    return 1;
}

// A TIFF start inside a JPEG being carved (an Exif block) starts a file only when the JPEG
// is complete already.
static int tiff_inside_jpg_refused(const file_recovery_t *file_recovery, const file_recovery_t *file_recovery_new) {
    // A null file_stat means there is no current format to compare, and header_ignored_adv is
    // consulted only when that format is JPEG.
    return file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_jpg &&
           header_ignored_adv(file_recovery, file_recovery_new) == 0;
}

int header_check_tiff_le_new(const unsigned char *buffer, const unsigned int buffer_size,
                             const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                             file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    // The first directory cannot start inside the 8-byte TIFF header.
    if (buffer_size < 8 || fb_le32(buffer, 4) < 8)
        return 0;
    // Only this exact start is refused while a raw file of that kind is being carved; other TIFF
    // starts go on to the tests below.
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_raf &&
        buffer_size >= sizeof(raf_embedded_tiff) && memcmp(buffer, raf_embedded_tiff, sizeof(raf_embedded_tiff)) == 0) {
        header_ignored(file_recovery_new);
        return 0;
    }
    if (tiff_inside_jpg_refused(file_recovery, file_recovery_new))
        return 0;
    const char *extension = file_hint_tiff.extension;
    // The order matters: the marker at 8 outranks the DNG tag, and that tag outranks the maker, so
    // a DNG with a Sony Make stays "dng".
    if (buffer_size >= 11 && buffer[8] == 'C' && buffer[9] == 'R' && buffer[10] == 2)
        extension = "cr2";
    else if (tiff_has_tag(buffer, buffer_size, TIFF_TAG_DNGVERSION))
        extension = "dng";
    else {
        const char *make = tiff_make(buffer, buffer_size);
        // The exact text gives "sr2", while the text followed by a space and anything more gives
        // "arw"; the zero byte in the first comparison keeps the two apart.
        if (tiff_make_is(make, "SONY"))
            extension = "sr2";
        else if (make != nullptr && memcmp(make, "SONY ", 5) == 0)
            extension = "arw";
    }
    return tiff_accept(buffer, buffer_size, file_recovery_new, extension);
}

int header_check_tiff_be_new(const unsigned char *buffer, const unsigned int buffer_size,
                             const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                             file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (buffer_size < 8 || fb_be32(buffer, 4) < 8)
        return 0;
    if (tiff_inside_jpg_refused(file_recovery, file_recovery_new))
        return 0;
    const char *extension = file_hint_tiff.extension;
    // Tested before the maker, so a DNG that names NIKON CORPORATION does not become "nef".
    if (tiff_has_tag(buffer, buffer_size, TIFF_TAG_DNGVERSION))
        extension = "dng";
    else {
        const char *make = tiff_make(buffer, buffer_size);
        if (tiff_make_is(make, "PENTAX Corporation ") || tiff_make_is(make, "PENTAX             "))
            extension = "pef";
        else if (tiff_make_is(make, "NIKON CORPORATION"))
            extension = "nef";
        else if (tiff_make_is(make, "Kodak"))
            extension = "dcr";
    }
    return tiff_accept(buffer, buffer_size, file_recovery_new, extension);
}

void register_header_check_tiff(file_stat_t *file_stat) {
    register_header_check(0, tiff_header_be, sizeof(tiff_header_be), &header_check_tiff_be_new, file_stat);
    register_header_check(0, tiff_header_le, sizeof(tiff_header_le), &header_check_tiff_le_new, file_stat);
}

// Header checks of the other TIFF-based units: a little-endian IFD0 offset of at least 8.
int tiff_header_check_plain_le(const unsigned char *buffer, const unsigned int buffer_size,
                               file_recovery_t *file_recovery_new, const char *extension) {
    // The byte order mark is not tested here, so the caller's signature has to establish it.
    if (buffer_size < 8 || fb_le32(buffer, 4) < 8)
        return 0;
    return tiff_accept(buffer, buffer_size, file_recovery_new, extension);
}

// file_fits.cpp - FITS files: the size from the primary header's keywords, then the chain of
// extension units ("XTENSION") as the data is read.  A file cut inside a unit (a header
// overwritten by other data, the data ending short) ends at its last whole unit: offset_ok
// holds where the unit being read begins, which is where the whole units before it end.
#include "formats/file_fits.h"

#include <cstring>
#include <ctime>

#include "carve/file_list.h"

static const unsigned char fits_header[9] = {'S', 'I', 'M', 'P', 'L', 'E', ' ', ' ', '='};

static const uint64_t FITS_CARD = 80;
static const uint64_t FITS_BLOCK = 2880;
// Products of axis lengths are held below this, so that the sums made of them never wrap.
static const uint64_t FITS_SIZE_CAP = uint64_t{1} << 48;

void register_header_check_fits(file_stat_t *file_stat) {
    register_header_check(0, fits_header, sizeof(fits_header), header_check_fits, file_stat);
}

uint64_t fits_get_val(const unsigned char *card) {
    unsigned int i = 0;
    while (i < FITS_CARD && card[i] != '=')
        i++;
    if (i >= FITS_CARD)
        return 0;
    i++;
    while (i < FITS_CARD && card[i] == ' ')
        i++;
    if (i >= FITS_CARD)
        return 0;
    if (card[i] == '-')
        i++;
    uint64_t v = 0;
    for (; i < FITS_CARD && card[i] >= '0' && card[i] <= '9'; i++) {
        v = v * 10 + (card[i] - '0');
        if (v >= FITS_SIZE_CAP)
            v = FITS_SIZE_CAP;
    }
    return v;
}

static uint64_t capped_product(const uint64_t a, const uint64_t b) {
    if (a != 0 && b > FITS_SIZE_CAP / a)
        return FITS_SIZE_CAP;
    return a * b;
}

static int two_digits(const unsigned char *p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

static void fits_time(const unsigned char *card, file_recovery_t *file_recovery) {
    const void *q = memchr(card, '\'', FITS_CARD);
    if (q == nullptr)
        return;
    const unsigned char *quote = static_cast<const unsigned char *>(q);
    if (quote - card >= 60)
        return;
    const unsigned char *d = quote + 1; // YYYY-MM-DDThh:mm:ss
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_year = two_digits(d) * 100 + two_digits(d + 2) - 1900;
    tm.tm_mon = two_digits(d + 5) - 1;
    tm.tm_mday = two_digits(d + 8);
    tm.tm_hour = two_digits(d + 11);
    tm.tm_min = two_digits(d + 14);
    tm.tm_sec = two_digits(d + 17);
    tm.tm_isdst = -1;
    file_recovery->time = static_cast<int32_t>(mktime(&tm));
}

// The data size of a header as its cards are read, kept from one block to the next.
struct fits_count {
    uint64_t size = 1;  // 1 until a card gives a size; 0: no size (NAXIS 0 or an empty axis)
    uint64_t bytes = 1; // bytes per value, in which an extension's PCOUNT counts
};

// Bytes per value are capped at this: no data type has more than 8, and so they fit in the top
// byte of the count kept between blocks.
static const uint64_t FITS_BYTES_CAP = 255;

static uint64_t capped_sum(const uint64_t a, const uint64_t b) {
    // Both are at most FITS_SIZE_CAP, so the sum does not wrap.
    const uint64_t s = a + b;
    return s > FITS_SIZE_CAP ? FITS_SIZE_CAP : s;
}

// Reads the cards from position to the END card, or to the first card that does not fit in
// the buffer.  The primary header's data is the product of BITPIX / 8 and the axes; an
// extension's also counts PCOUNT and GCOUNT, as |BITPIX| / 8 x GCOUNT x (PCOUNT + NAXIS1 x
// ... x NAXISn).  The cards of an extension stand in that order (PCOUNT after the axes,
// GCOUNT after PCOUNT), so the parameters are added to the product of what stands before
// them, in whichever block they are read.
static void fits_cards(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *file_recovery,
                       uint64_t *position, fits_count *count, const bool extension) {
    for (; *position + FITS_CARD <= buffer_size; *position += FITS_CARD) {
        const unsigned char *card = buffer + *position;
        if (memcmp(card, "END ", 4) == 0)
            break;
        if (memcmp(card, "BITPIX", 6) == 0) {
            const uint64_t v = fits_get_val(card);
            if (v >= 8) {
                count->size = capped_product(count->size, v / 8);
                count->bytes = capped_product(count->bytes, v / 8);
                if (count->bytes > FITS_BYTES_CAP)
                    count->bytes = FITS_BYTES_CAP;
            }
        } else if (memcmp(card, "NAXIS", 5) == 0) {
            const uint64_t v = fits_get_val(card);
            if (card[5] == ' ') {
                if (v == 0)
                    count->size = 0;
            } else {
                count->size = capped_product(count->size, v);
            }
        } else if (extension && memcmp(card, "PCOUNT  ", 8) == 0) {
            // The parameters (a binary table's heap) count with the data; no size stays none.
            if (count->size != 0)
                count->size = capped_sum(count->size, capped_product(count->bytes, fits_get_val(card)));
        } else if (extension && memcmp(card, "GCOUNT  ", 8) == 0) {
            count->size = capped_product(count->size, fits_get_val(card));
        } else if (memcmp(card, "CREA_DAT", 8) == 0 && card[8] == '=') {
            fits_time(card, file_recovery);
        }
    }
}

uint64_t fits_info(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *file_recovery,
                   uint64_t *position) {
    fits_count count;
    fits_cards(buffer, buffer_size, file_recovery, position, &count, false);
    return count.size;
}

static uint64_t round_block(const uint64_t n) { return (n + FITS_BLOCK - 1) / FITS_BLOCK * FITS_BLOCK; }

// Header cards hold only the characters 0x20 to 0x7E: any other byte among them means the
// header was cut and other data (binary data, erased flash) stands there.
static bool fits_text(const unsigned char *bytes, const uint64_t length) {
    for (uint64_t i = 0; i < length; i++)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            return false;
    return true;
}

// The file ends at its last unit when that unit was read whole, else where the whole units
// before it end (none when the primary unit itself is cut).
static void file_check_fits(file_recovery_t *file_recovery) {
    if (file_recovery->file_size >= file_recovery->calculated_file_size)
        file_recovery->file_size = file_recovery->calculated_file_size;
    else
        file_recovery->file_size = file_recovery->offset_ok;
}

int header_check_fits(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                      const file_recovery_t *, file_recovery_t *file_recovery_new) {
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_fits.extension;
    file_recovery_new->min_filesize = FITS_BLOCK;
    if (file_recovery_new->blocksize < FITS_CARD)
        return 1;
    uint64_t position = 0;
    const uint64_t size = fits_info(buffer, buffer_size, file_recovery_new, &position);
    const bool ended = position + FITS_CARD <= buffer_size;
    if (!fits_text(buffer, ended ? position + FITS_CARD : position))
        return 0;
    if (size == 0)
        return 1;
    const uint64_t header = round_block(position + FITS_CARD);
    const uint64_t data = size == 1 ? 0 : round_block(size);
    file_recovery_new->calculated_file_size = header + data;
    file_recovery_new->data_check = data_check_fits;
    file_recovery_new->file_check = file_check_fits;
    return 1;
}

static data_check_t data_check_fits_header(const unsigned char *buffer, const unsigned int buffer_size,
                                          file_recovery_t *file_recovery);

// The count of an open extension header in one 64-bit word: the size (at most FITS_SIZE_CAP)
// in the low bits, the bytes per value in the top byte.
static const unsigned FITS_BYTES_SHIFT = 56;

static uint64_t fits_keep(const fits_count &count) {
    return count.size | count.bytes << FITS_BYTES_SHIFT;
}

static fits_count fits_kept(const uint64_t kept) {
    fits_count count;
    count.size = kept & ((uint64_t{1} << FITS_BYTES_SHIFT) - 1);
    count.bytes = kept >> FITS_BYTES_SHIFT;
    return count;
}

// Walks the units from the one calculated_file_size points at, over the data read so far
// (file offset P at buffer index P + half - file_size).  An extension header whose END card
// has not been read yet carries on with the next block: calculated_file_size then holds the
// end of its first card not read (past the data read, so a file cut there is not taken as
// whole), extra the count of the cards read (fits_keep), and the data check is
// data_check_fits_header.
static data_check_t fits_walk(const unsigned char *buffer, const unsigned int buffer_size,
                              file_recovery_t *file_recovery, bool in_header) {
    const uint64_t half = buffer_size / 2;
    const uint64_t file_size = file_recovery->file_size;
    for (;;) {
        uint64_t card;
        fits_count count;
        if (in_header) {
            if (file_recovery->calculated_file_size < FITS_CARD)
                return DC_STOP;
            card = file_recovery->calculated_file_size - FITS_CARD;
            count = fits_kept(file_recovery->extra);
        } else {
            const uint64_t p = file_recovery->calculated_file_size;
            if (p + half < file_size)
                return DC_STOP;
            // A unit that begins within the last 8 bytes read, or just past them, may still
            // be an extension: look at it with the next block.
            if (p + 8 >= file_size + half)
                return DC_CONTINUE;
            if (memcmp(buffer + p + half - file_size, "XTENSION", 8) != 0)
                return DC_STOP;
            card = p;
            // The units before this one were read whole.
            file_recovery->offset_ok = p;
        }
        if (card + half < file_size)
            return DC_STOP;
        const uint64_t first = card + half - file_size;
        uint64_t position = first;
        fits_cards(buffer, buffer_size, file_recovery, &position, &count, true);
        const uint64_t size = count.size;
        const bool ended = position + FITS_CARD <= buffer_size;
        // A byte that is no header text means the header was cut and other data follows,
        // which is not read on in search of an END card: the file ends with the units
        // before this one.
        const uint64_t read_end = ended ? position + FITS_CARD : position;
        if (!fits_text(buffer + first, read_end - first)) {
            file_recovery->calculated_file_size = file_recovery->offset_ok;
            file_recovery->extra = 0;
            file_recovery->data_check = data_check_fits;
            return DC_STOP;
        }
        const uint64_t at = position + file_size - half; // the END card, or the first card not read
        if (!ended) {
            file_recovery->calculated_file_size = at + FITS_CARD;
            file_recovery->extra = fits_keep(count);
            file_recovery->data_check = data_check_fits_header;
            return DC_CONTINUE;
        }
        file_recovery->extra = 0;
        if (size == 0) {
            file_recovery->data_check = nullptr;
            file_recovery->file_check = nullptr;
            return DC_CONTINUE;
        }
        // The next unit begins after this header's last block and its data (a header
        // without axes still counts one block of data).
        file_recovery->calculated_file_size = round_block(at + FITS_CARD) + round_block(size);
        file_recovery->data_check = data_check_fits;
        in_header = false;
    }
}

static data_check_t data_check_fits_header(const unsigned char *buffer, const unsigned int buffer_size,
                                          file_recovery_t *file_recovery) {
    return fits_walk(buffer, buffer_size, file_recovery, true);
}

data_check_t data_check_fits(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery) {
    return fits_walk(buffer, buffer_size, file_recovery, false);
}

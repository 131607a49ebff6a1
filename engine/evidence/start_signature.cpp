/*
 * Answers what a name's format lets its bytes prove, asks an installed source whether the first
 * bytes show it, and judges whether bytes read as text. The source's three functions sit in
 * atomics that start with defaults knowing no format; set_start_source replaces them, and the
 * queries check their arguments before calling through. text_reader works apart from these: feed
 * gathers 16 bytes, begin picks the encoding from them, and characters then go through unit,
 * assembled by wide when they are wide. A failure there is final, while reads judges a shorter
 * start on a copy.
 */
#include "evidence/start_signature.h"

#include <atomic>
#include <cstring>

namespace {

// The defaults hold the place of a source until one is installed, so the pointers below are never
// null and are called without a test.
file_evidence no_evidence(const char *) { return EVIDENCE_NONE; }

start_mark no_start(const char *, const unsigned char *, const size_t, const uint64_t) { return START_NO_SIGNATURE; }

std::atomic<file_evidence (*)(const char *)> source_evidence{no_evidence};
std::atomic<start_mark (*)(const char *, const unsigned char *, size_t, uint64_t)> source_start{no_start};

// Only the last path component counts, after either separator: "dir.d/file", ".profile" and
// "name." have no extension, while "a.b" has one.
bool has_extension(const char *name) {
    const char *base = name;
    for (const char *p = name; *p != '\0'; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    const char *dot = strrchr(base, '.');
    return dot != nullptr && dot != base && dot[1] != '\0';
}

// start_shown_of also calls this directly for a head that is too short, so that *evidence is set
// on that path too.
start_mark nothing_shown(const unsigned char *, const size_t, const uint64_t, file_evidence *evidence) {
    if (evidence != nullptr)
        *evidence = EVIDENCE_NONE;
    return START_NO_SIGNATURE;
}

std::atomic<start_mark (*)(const unsigned char *, size_t, uint64_t, file_evidence *)> source_shown{nothing_shown};

} // namespace

// A null member puts its default back, so a start_source with nothing set uninstalls the source.
void set_start_source(const start_source &source) {
    source_evidence = source.evidence != nullptr ? source.evidence : no_evidence;
    source_start = source.start != nullptr ? source.start : no_start;
    source_shown = source.shown != nullptr ? source.shown : nothing_shown;
}

bool name_tells_kind(const char *name) { return name != nullptr && has_extension(name); }

start_mark start_shown_of(const unsigned char *head, const size_t length, const uint64_t size,
                          file_evidence *evidence) {
    if (head == nullptr || length < START_SIGNATURE_MIN)
        return nothing_shown(head, length, size, evidence);
    // The source is given at most START_SIGNATURE_BYTES: a head of 65536 bytes is passed as 4096,
    // one of 512 as 512. size is the file's and goes through unchanged.
    return source_shown.load()(head, length < START_SIGNATURE_BYTES ? length : START_SIGNATURE_BYTES, size,
                               evidence);
}

file_evidence evidence_of(const char *name) {
    return name == nullptr ? EVIDENCE_NONE : source_evidence.load()(name);
}

bool start_signature_known(const char *name) {
    const file_evidence e = evidence_of(name);
    return e == EVIDENCE_START || e == EVIDENCE_WHOLE;
}

start_mark start_signature_of(const char *name, const unsigned char *head, const size_t length,
                              const uint64_t size) {
    // Too few bytes are not a mismatch, so the answer here is START_NO_SIGNATURE and not
    // START_ABSENT.
    if (head == nullptr || name == nullptr || length < START_SIGNATURE_MIN)
        return START_NO_SIGNATURE;
    return source_start.load()(name, head, length < START_SIGNATURE_BYTES ? length : START_SIGNATURE_BYTES,
                               size);
}

namespace {

// What a character of wide text is: NEUTRAL (punctuation, digits, symbols, spaces and the
// controls a text holds, of any script), NOT_TEXT, or the number of its script.
const int NEUTRAL = 0;
const int NOT_TEXT = -1;
// The same number as the literal 1 in the rows of SCRIPTS, so the two must change together.
const int LATIN = 1;

// A row covers first to last, both included. Numbers of real scripts must stay above 0, because
// text_reader uses 0 in scripts_ for a free place.
struct script_range {
    uint32_t first, last;
    int script;
};

// In order; what no row covers is not text (unassigned, private use, C1 controls).
const script_range SCRIPTS[] = {
    {0x0020, 0x0040, NEUTRAL}, {0x0041, 0x005A, 1},      {0x005B, 0x0060, NEUTRAL},
    {0x0061, 0x007A, 1},       {0x007B, 0x007E, NEUTRAL}, {0x00A0, 0x00BF, NEUTRAL},
    {0x00C0, 0x00D6, 1},       {0x00D7, 0x00D7, NEUTRAL}, {0x00D8, 0x00F6, 1},
    {0x00F7, 0x00F7, NEUTRAL}, {0x00F8, 0x02AF, 1},       {0x02B0, 0x036F, NEUTRAL}, // modifiers, combining marks
    {0x0370, 0x03FF, 2},       // Greek
    {0x0400, 0x052F, 3},       // Cyrillic
    {0x0530, 0x058F, 4},       // Armenian
    {0x0590, 0x05FF, 5},       // Hebrew
    {0x0600, 0x06FF, 6},       {0x0750, 0x077F, 6}, // Arabic
    {0x0700, 0x074F, 7},       // Syriac
    {0x0780, 0x07BF, 8},       // Thaana
    {0x0900, 0x097F, 9},       {0x0980, 0x09FF, 10}, {0x0A00, 0x0A7F, 11}, {0x0A80, 0x0AFF, 12},
    {0x0B00, 0x0B7F, 13},      {0x0B80, 0x0BFF, 14}, {0x0C00, 0x0C7F, 15}, {0x0C80, 0x0CFF, 16},
    {0x0D00, 0x0D7F, 17},      {0x0D80, 0x0DFF, 18}, // Indic scripts, Sinhala
    {0x0E00, 0x0E7F, 19},      {0x0E80, 0x0EFF, 20}, {0x0F00, 0x0FFF, 21}, {0x1000, 0x109F, 22}, // Thai, Lao, Tibetan, Myanmar
    {0x10A0, 0x10FF, 23},      // Georgian
    {0x1100, 0x11FF, 24},      // Hangul jamo
    {0x1200, 0x139F, 25},      // Ethiopic
    {0x1780, 0x17FF, 26},      // Khmer
    {0x1E00, 0x1EFF, 1},       {0x1F00, 0x1FFF, 2},
    {0x2000, 0x2BFF, NEUTRAL}, // punctuation, currency, letterlike, arrows, maths, boxes, shapes
    {0x2E80, 0x2FDF, 24},      // CJK radicals
    {0x3000, 0x303F, NEUTRAL}, // CJK punctuation
    {0x3040, 0x312F, 24},      {0x3130, 0x318F, 24}, {0x31A0, 0x31FF, 24}, // kana, bopomofo, jamo
    {0x3200, 0x33FF, 24},      {0x3400, 0x4DBF, 24}, {0x4E00, 0x9FFF, 24}, // enclosed, Han
    {0xAC00, 0xD7A3, 24},      // Hangul syllables
    {0xF900, 0xFAFF, 24},      // Han compatibility
    {0xFB00, 0xFB06, 1},       {0xFB1D, 0xFB4F, 5}, {0xFB50, 0xFDFF, 6},
    {0xFE10, 0xFE1F, NEUTRAL}, {0xFE20, 0xFE2F, NEUTRAL}, {0xFE30, 0xFE6F, NEUTRAL},
    {0xFE70, 0xFEFC, 6},       {0xFEFF, 0xFEFF, NEUTRAL},
    {0xFF01, 0xFF20, NEUTRAL}, {0xFF21, 0xFF3A, 24}, {0xFF3B, 0xFF40, NEUTRAL}, {0xFF41, 0xFF5A, 24},
    {0xFF5B, 0xFF65, NEUTRAL}, {0xFF66, 0xFFDC, 24}, {0xFFE0, 0xFFEE, NEUTRAL}, {0xFFFC, 0xFFFD, NEUTRAL},
    {0x1F000, 0x1FAFF, NEUTRAL}, // emoji and other pictographs
    {0x20000, 0x3134F, 24},    // Han extensions
};

int script_of(const uint32_t u) {
    size_t lo = 0, hi = sizeof(SCRIPTS) / sizeof(SCRIPTS[0]);
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (u < SCRIPTS[mid].first)
            hi = mid;
        else if (u > SCRIPTS[mid].last)
            lo = mid + 1;
        else
            return SCRIPTS[mid].script;
    }
    // A code point between two rows ends here, such as 0x0080, which lies between 0x007E and
    // 0x00A0.
    return NOT_TEXT;
}

// The controls below 0x20 that a text holds (a backspace is judged apart).
bool text_control(const uint32_t c) {
    // Zero and backspace do not get this far: unit deals with both before it asks.
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x07 || c == 0x1A || c == 0x1B;
}

} // namespace

void text_reader::begin() {
    const unsigned char *p = prefix_;
    const unsigned int n = held_;
    unsigned int skip = 0;
    // The UTF-32 little-endian mark begins with the UTF-16 one (FF FE), so it has to be tested
    // first.
    if (n >= 4 && p[0] == 0xFF && p[1] == 0xFE && p[2] == 0 && p[3] == 0) {
        coding_ = UTF32LE;
        skip = 4;
    } else if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF) {
        coding_ = UTF32BE;
        skip = 4;
    } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        coding_ = UTF16LE;
        skip = 2;
    } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        coding_ = UTF16BE;
        skip = 2;
    } else if (memchr(p, 0, n) == nullptr || (p[0] == 0 && n < 2)) {
        // Without a zero byte there is no sign of wide characters below 0x100. A UTF-8 mark needs
        // no skip, as unit accepts its bytes like any others from 0x80 on.
        coding_ = BYTES;
    } else {
        // No mark: the zeros of characters below 0x100 tell the wide forms. Their first
        // unit must be such a character; later zero units may be padding.
        auto zero_at = [&](const unsigned int from, const unsigned int step, const unsigned int width,
                           const unsigned int zeros) {
            if (n < width)
                return false;
            // Only complete units are compared; a cut one at the end of a short prefix is passed
            // over.
            for (unsigned int k = 0; k + width <= n; k += width) {
                bool all = true, pattern = true;
                for (unsigned int b = 0; b < width; b++)
                    all = all && p[k + b] == 0;
                for (unsigned int z = 0; z < zeros; z++)
                    pattern = pattern && p[k + from + z * step] == 0;
                // The first unit must fit the pattern and not be all zeros; a later one may do
                // either.
                if (k == 0 ? all || !pattern : !all && !pattern)
                    return false;
            }
            return true;
        };
        // The UTF-32 forms go before UTF-16: 41 00 00 00 would also pass as the UTF-16 unit 0041
        // followed by a zero unit. The extra test of p[1] or p[2] holds the first character below
        // 0x100.
        if (zero_at(2, 1, 4, 2) && p[1] == 0)
            coding_ = UTF32LE;
        else if (zero_at(0, 1, 4, 2) && p[2] == 0)
            coding_ = UTF32BE;
        else if (zero_at(1, 1, 2, 1))
            coding_ = UTF16LE;
        else if (zero_at(0, 1, 2, 1))
            coding_ = UTF16BE;
        else
            coding_ = BYTES;
    }
    const unsigned int rest = n - skip;
    unsigned char bytes[PREFIX];
    memcpy(bytes, p + skip, rest);
    // From here held_ counts the bytes of a unit in part_ and no longer those in prefix_. Left at
    // 16, it would make wide write past the 4 bytes of part_.
    held_ = 0;
    if (coding_ == BYTES) {
        coding_ = BYTES;
        for (unsigned int k = 0; k < rest && ok_; k++)
            ok_ = unit(bytes[k]);
    } else {
        wide(bytes, rest);
    }
}

// One character (a byte, or a wide text's code point).
bool text_reader::unit(const uint32_t u) {
    // Once padding has begun, a single byte or unit other than zero fails the text.
    if (padding_)
        return u == 0;
    if (u == 0) {
        if (!character_)
            return false;
        padding_ = true;
        return true;
    }
    const bool struck = u == 0x08;
    if (struck) {
        // One backspace for each character: "_", backspace, "A" passes, while a second backspace
        // in a row, or one after a line feed, fails.
        if (!strikable_)
            return false;
        strikable_ = false;
        return true;
    }
    if (u < 0x20) {
        strikable_ = false;
        character_ = true;
        return text_control(u);
    }
    // Bytes are not sorted by script, as the code page is not known: from 0x20 on, DEL alone is
    // refused.
    if (coding_ == BYTES) {
        strikable_ = u != 0x7F;
        character_ = true;
        return u != 0x7F;
    }
    const int script = script_of(u);
    if (script == NOT_TEXT)
        return false;
    character_ = true;
    strikable_ = true;
    // The unit after a full window is the first of the next, so it counts as 1 and the scripts
    // start afresh. Zeros, backspaces and other controls have returned above and are not counted.
    if (++window_ > TEXT_WINDOW_UNITS) {
        window_ = 1;
        scripts_[0] = scripts_[1] = 0;
    }
    // Latin letters stand beside any script: names, words and codes in them.
    if (script == NEUTRAL || script == LATIN || scripts_[0] == (unsigned int)script ||
        scripts_[1] == (unsigned int)script)
        return true;
    // The first two scripts of a window take the free places and a third fails: Greek (2) and
    // Cyrillic (3) fill them, then Hebrew (5) is refused.
    if (scripts_[0] == 0) {
        scripts_[0] = (unsigned int)script;
        return true;
    }
    if (scripts_[1] == 0) {
        scripts_[1] = (unsigned int)script;
        return true;
    }
    return false;
}

bool text_reader::wide(const unsigned char *data, const size_t length) {
    const unsigned int width = coding_ == UTF32LE || coding_ == UTF32BE ? 4 : 2;
    const bool big = coding_ == UTF16BE || coding_ == UTF32BE;
    for (size_t i = 0; i < length && ok_; i++) {
        // part_, held_ and high_ outlast the call, so a unit or a surrogate pair may be cut
        // anywhere between two pieces.
        part_[held_++] = data[i];
        if (held_ < width)
            continue;
        held_ = 0;
        uint32_t u = 0;
        // b counts from the lowest byte. For the big-endian bytes 04 10, part_[1] gives 0x10 and
        // part_[0] gives 0x0400, together 0x0410.
        for (unsigned int b = 0; b < width; b++)
            u |= (uint32_t)part_[big ? width - 1 - b : b] << (8 * b);
        if (width == 2 && u >= 0xD800 && u <= 0xDFFF) {
            // Tested here because a high surrogate waits in high_ and does not reach unit, which
            // would otherwise refuse it after padding.
            if (padding_) {
                ok_ = false;
            } else if (u <= 0xDBFF) {
                ok_ = high_ == 0;
                high_ = u;
            } else {
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low
                // surrogate with no high one before it fails.
                ok_ = high_ != 0 && unit(0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00));
                high_ = 0;
            }
            continue;
        }
        // A high surrogate must be followed at once by its low one. The range tests matter for
        // 4-byte units, which can hold surrogates or values beyond Unicode.
        if (high_ != 0 || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
            ok_ = false;
            continue;
        }
        ok_ = unit(u);
    }
    return ok_;
}

bool text_reader::feed(const unsigned char *data, const size_t length) {
    if (!ok_ || length == 0)
        return ok_;
    size_t i = 0;
    if (coding_ == UNKNOWN) {
        while (i < length && held_ < PREFIX)
            prefix_[held_++] = data[i++];
        // This answer is provisional and leaves ok_ alone: a lone 00 reads as no text, but with 41
        // after it the two are a UTF-16 big-endian "A".
        if (held_ < PREFIX)
            return reads(); // as far as the bytes so far tell
        begin();
        if (!ok_)
            return ok_;
    }
    // i is past the bytes that went into the prefix, which begin has already judged.
    if (coding_ != BYTES)
        return wide(data + i, length - i);
    while (i < length && ok_) {
        // A run of characters (bytes from 0x20 on, but DEL) leaves the state as unit leaves
        // it after the last of them: taken at once, as a text is mostly made of them.
        if (!padding_) {
            // The run stops at a zero, a control or DEL, which unit then judges. It is skipped
            // once padding has begun, when any character must fail.
            size_t j = i;
            while (j < length && data[j] >= 0x20 && data[j] != 0x7F)
                j++;
            if (j > i) {
                character_ = true;
                strikable_ = true;
                i = j;
                continue;
            }
        }
        ok_ = unit(data[i++]);
    }
    return ok_;
}

bool text_reader::reads() const {
    if (coding_ != UNKNOWN || !ok_ || held_ == 0)
        return ok_;
    // begin settles the encoding and changes the state, so it runs on a copy and this reader can
    // still be fed. A unit or pair left incomplete at the end is not held against the text.
    text_reader judged = *this;
    judged.begin();
    return judged.ok_;
}

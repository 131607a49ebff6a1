// start_signature.h - what a deleted file's name says its bytes must show, and whether its
// first cluster shows it.
//
// When a deleted file's clusters may hold another file's bytes, only what they hold tells.
// The name gives the format (its extension, in any case), and the format gives the
// strongest check its files can pass:
// - a whole-file check (JPEG, PNG, PDF, ZIP and the formats built on it): the candidate
//   check of the reader (fat_dir.h) reads the file's bytes and vouches or refuses;
// - a fixed start: every file of the format begins with fixed bytes at a fixed place, so
//   its first bytes either are that format's start or another file's;
// - text: every cluster of the file reads as text of one kind (text_reader below);
// - none: nothing in the bytes tells.
// The formats, their extensions and how each begins are the carving list's: the layer
// above installs the source (set_start_source) that asks the signature index's own header
// checks. Without one installed, no name gives a format (everything is EVIDENCE_NONE).
#pragma once

#include <cstddef>
#include <cstdint>

enum start_mark {
    START_NO_SIGNATURE, // the name gives no format with a fixed start, or too few bytes
    START_PRESENT,      // head begins as the name's format always begins
    START_ABSENT        // the name's format always begins otherwise: another file's bytes
};

// The strongest check that the files of the name's format can pass (each implies the ones
// before it, but text: a text format has no fixed start).
enum file_evidence {
    EVIDENCE_NONE,  // the name gives no format the carving list knows, or one that nothing tells
    EVIDENCE_TEXT,  // a text format: every cluster must read as text
    EVIDENCE_START, // a format whose files always begin with fixed bytes
    EVIDENCE_WHOLE  // a fixed start, and a whole-file check that reads the whole file
};

// The bytes the start check is given at most (the first bytes of the file's first cluster,
// or the whole cluster when it is shorter).
const size_t START_SIGNATURE_BYTES = 4096;
// Fewer than this many bytes of a file never decide its start.
const size_t START_SIGNATURE_MIN = 16;

// The source of the formats, installed by the layer above. Both functions may be called
// from any thread.
struct start_source {
    file_evidence (*evidence)(const char *name) = nullptr;
    start_mark (*start)(const char *name, const unsigned char *head, const size_t length,
                        const uint64_t size) = nullptr;
    start_mark (*shown)(const unsigned char *head, const size_t length, const uint64_t size,
                        file_evidence *evidence) = nullptr;
};
void set_start_source(const start_source &source);

// The strongest check name's format has.
file_evidence evidence_of(const char *name);

// True when name's format has a fixed start (EVIDENCE_START or EVIDENCE_WHOLE).
bool start_signature_known(const char *name);

// The file's size when it is not known.
const uint64_t START_SIZE_UNKNOWN = UINT64_MAX;

// What head (the first length bytes of the file's first cluster) shows of name's format,
// for a file of size bytes. A head shorter than START_SIGNATURE_MIN, or a name whose format
// has no fixed start, gives START_NO_SIGNATURE. A head that begins as the format does but
// whose header places the file's bytes past size (its announced size, a directory or the
// picture's data) is the start of another, larger file: START_ABSENT.
start_mark start_signature_of(const char *name, const unsigned char *head, const size_t length,
                              const uint64_t size = START_SIZE_UNKNOWN);

// Whether name tells a kind: its last component has an extension (a dot that does not
// begin it, and something after the dot). A file whose name does not is judged by what its
// first cluster shows (start_shown_of).
bool name_tells_kind(const char *name);

// What the first cluster of a file whose name tells no kind shows: START_PRESENT when it
// begins as the files of a format with a fixed start always begin (at a size that fits),
// *evidence that format's (EVIDENCE_START or EVIDENCE_WHOLE); START_NO_SIGNATURE and
// EVIDENCE_NONE otherwise.
start_mark start_shown_of(const unsigned char *head, const size_t length, const uint64_t size,
                          file_evidence *evidence);

// Whether a text file's bytes, given in order, read as text of one kind. The first bytes
// tell the encoding: a byte-order mark (UTF-8, UTF-16 or UTF-32, either byte order), else
// the zero pattern of the first units (UTF-32 and UTF-16 of one-byte characters, either
// byte order), else one byte a character (ASCII, UTF-8 or a code page).
// - One byte a character: no control byte that a text does not hold (what remains below
//   0x20 but tab, line feed, vertical tab, form feed, carriage return, BEL, the DOS
//   end-of-file mark 0x1A and escape; DEL), and a backspace only after a character it
//   strikes over (as man pages are printed);
// - UTF-16 and UTF-32: each unit a character, surrogates in pairs, the same controls
//   refused, and the characters of each window of TEXT_WINDOW_UNITS units in the ranges of
//   at most two scripts beside Latin and the punctuation, symbols and digits that any
//   script uses (the Han, kana and Hangul of East Asian texts count as one): the units of
//   compressed or random bytes fall in many, and in unassigned and private ranges.
// In any of them, zeros (NUL bytes or units) that run to the end of what is fed, after a
// character, are the padding that some writers leave at a text's end; a character after
// them is not text.
class text_reader {
public:
    // Feeds the next length bytes; false once any byte fed so far does not read as text
    // (before the first bytes that tell the encoding have all come, as those so far read).
    bool feed(const unsigned char *data, const size_t length);
    // Whether all the bytes fed read as text (a shorter start judged as it stands).
    bool reads() const;

    // The units of a window of wide text whose scripts are counted together.
    static const unsigned int TEXT_WINDOW_UNITS = 1024;

private:
    enum coding : unsigned char { UNKNOWN, BYTES, UTF16LE, UTF16BE, UTF32LE, UTF32BE };
    void begin();
    bool unit(const uint32_t u);
    bool wide(const unsigned char *data, const size_t length);

    static const unsigned int PREFIX = 16;
    coding coding_ = UNKNOWN;
    bool ok_ = true;
    bool padding_ = false;     // zeros came after a character: only zeros may follow
    bool character_ = false;   // a character came
    bool strikable_ = false;   // the last character may be struck over
    unsigned char prefix_[PREFIX] = {};
    unsigned int held_ = 0;    // bytes in prefix_ (before the encoding is told) or of a unit
    unsigned char part_[4] = {}; // a wide unit cut at the end of the last piece
    uint32_t high_ = 0;        // a high surrogate waiting for its low one
    unsigned int window_ = 0;  // units of the current window
    unsigned int scripts_[2] = {0, 0}; // the scripts of the window (0: none yet)
};

// check_pdf.cpp - the whole-file check of a PDF: the objects the cross-reference sections
// list read as PDF syntax, their Flate and DCT streams and their XMP metadata.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "evidence/check_copy.h"
#include "evidence/check_jpeg.h"

namespace carve_check {

namespace {

bool pdf_space(const int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}
bool pdf_delimiter(const int c) {
    return c < 0 || pdf_space(c) || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' ||
           c == ']' || c == '{' || c == '}' || c == '/' || c == '%';
}

void pdf_skip_space(copy_reader &r, uint64_t &p) {
    while (true) {
        const int c = r.byte(p);
        if (pdf_space(c))
            p++;
        else if (c == '%')
            while (r.byte(p) >= 0 && r.byte(p) != '\n' && r.byte(p) != '\r')
                p++;
        else
            return;
    }
}

bool pdf_number(copy_reader &r, uint64_t &p, uint64_t &value) {
    value = 0;
    int digits = 0;
    for (int c = r.byte(p); c >= '0' && c <= '9'; c = r.byte(++p)) {
        if (++digits > 19)
            return false;
        value = value * 10 + (uint64_t)(c - '0');
    }
    return digits > 0;
}

bool pdf_match(copy_reader &r, const uint64_t p, const char *text) {
    for (size_t i = 0; text[i] != 0; i++)
        if (r.byte(p + i) != (unsigned char)text[i])
            return false;
    return true;
}

// "N G obj" at offset; p is left after "obj".
bool pdf_object_at(copy_reader &r, const uint64_t offset, uint64_t &number, uint64_t &generation,
                   uint64_t &p) {
    p = offset;
    if (!pdf_number(r, p, number) || !pdf_space(r.byte(p)))
        return false;
    pdf_skip_space(r, p);
    if (!pdf_number(r, p, generation) || !pdf_space(r.byte(p)))
        return false;
    pdf_skip_space(r, p);
    if (!pdf_match(r, p, "obj") || !pdf_delimiter(r.byte(p + 3)))
        return false;
    p += 3;
    return true;
}

std::string pdf_text(copy_reader &r, const uint64_t p, const size_t n) {
    std::string s(n, '\0');
    s.resize(r.read(p, (unsigned char *)&s[0], n));
    return s;
}

// Where the key's value starts in a dictionary's text, or npos.
size_t pdf_key(const std::string &dict, const char *key) {
    const size_t n = strlen(key);
    for (size_t at = dict.find(key); at != std::string::npos; at = dict.find(key, at + 1)) {
        const int next = at + n < dict.size() ? (unsigned char)dict[at + n] : -1;
        if (pdf_delimiter(next)) {
            size_t v = at + n;
            while (v < dict.size() && pdf_space((unsigned char)dict[v]))
                v++;
            return v;
        }
    }
    return std::string::npos;
}

bool pdf_key_number(const std::string &dict, const char *key, uint64_t &value) {
    size_t v = pdf_key(dict, key);
    if (v == std::string::npos || v >= dict.size() || dict[v] < '0' || dict[v] > '9')
        return false;
    value = 0;
    for (; v < dict.size() && dict[v] >= '0' && dict[v] <= '9'; v++)
        value = value * 10 + (uint64_t)(dict[v] - '0');
    return true;
}

// The numbers of an array value ("[0 10 20 5]").
std::vector<uint64_t> pdf_key_numbers(const std::string &dict, const char *key) {
    std::vector<uint64_t> out;
    size_t v = pdf_key(dict, key);
    if (v == std::string::npos || v >= dict.size() || dict[v] != '[')
        return out;
    for (v++; v < dict.size() && dict[v] != ']';) {
        if (dict[v] >= '0' && dict[v] <= '9') {
            uint64_t n = 0;
            for (; v < dict.size() && dict[v] >= '0' && dict[v] <= '9'; v++)
                n = n * 10 + (uint64_t)(dict[v] - '0');
            out.push_back(n);
        } else {
            v++;
        }
    }
    return out;
}

// The names of a stream's filters, in the order they apply ("/Filter /DCTDecode" or
// "/Filter [/FlateDecode /DCTDecode]").
std::vector<std::string> pdf_filters(const std::string &dict) {
    std::vector<std::string> names;
    size_t v = pdf_key(dict, "/Filter");
    if (v == std::string::npos || v >= dict.size())
        return names;
    const bool array = dict[v] == '[';
    if (array)
        v++;
    while (v < dict.size()) {
        while (v < dict.size() && pdf_space((unsigned char)dict[v]))
            v++;
        if (v >= dict.size() || dict[v] != '/')
            break;
        size_t e = v + 1;
        while (e < dict.size() && !pdf_delimiter((unsigned char)dict[e]))
            e++;
        names.push_back(dict.substr(v + 1, e - v - 1));
        v = e;
        if (!array)
            break;
    }
    return names;
}

// An object's dictionary up to its "stream" keyword, and where the stream's data starts
// (0 for an object without a stream). Most objects are small: a first look reads 2 KiB.
bool pdf_stream_of(copy_reader &r, const uint64_t after_obj, std::string &dict, uint64_t &data) {
    std::string s;
    size_t endobj = std::string::npos;
    size_t k = std::string::npos;
    for (const size_t look : {(size_t)2048, (size_t)CHUNK}) {
        s = pdf_text(r, after_obj, look);
        endobj = s.find("endobj");
        k = s.find("stream");
        while (k != std::string::npos && k >= 3 && s.compare(k - 3, 3, "end") == 0)
            k = s.find("stream", k + 1);
        if (k != std::string::npos || endobj != std::string::npos || s.size() < look)
            break;
    }
    data = 0;
    dict = s.substr(0, k == std::string::npos ? s.size() : k);
    if (k == std::string::npos || (endobj != std::string::npos && endobj < k))
        return true;
    size_t d = k + 6;
    if (d < s.size() && s[d] == '\r')
        d++;
    if (d < s.size() && s[d] == '\n')
        d++;
    data = after_obj + d;
    return true;
}

// The rows of a cross-reference stream as its data comes in: the PNG predictors undone
// (lines of columns bytes, one byte a sample), then cut into rows of row bytes.
class pdf_rows {
public:
    pdf_rows(const uint64_t predictor, const uint64_t columns, const size_t row)
        : png(predictor >= 10), line(png ? (size_t)columns : 0), row_length(row), previous(line, 0) {}
    bool valid(const uint64_t predictor) const {
        return row_length > 0 && (predictor <= 1 || (png && line > 0 && line <= 4096));
    }
    // Takes data; calls each(row) for every whole row; false once a line has a predictor
    // it does not know or each refuses.
    template <typename Each> bool take(const unsigned char *data, size_t n, Each each) {
        for (size_t i = 0; i < n; i++) {
            if (!png) {
                if (!emit(data[i], each))
                    return false;
                continue;
            }
            if (column < 0) { // the line's predictor byte
                type = data[i];
                if (type > 4)
                    return false;
                column = 0;
                continue;
            }
            const size_t x = (size_t)column;
            const int a = x > 0 ? current[x - 1] : 0;
            const int b = previous[x];
            const int c = x > 0 ? previous[x - 1] : 0;
            int add = 0;
            if (type == 1)
                add = a;
            else if (type == 2)
                add = b;
            else if (type == 3)
                add = (a + b) / 2;
            else if (type == 4) {
                const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
                add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            if (current.size() < line)
                current.resize(line);
            current[x] = (unsigned char)(data[i] + add);
            if (!emit(current[x], each))
                return false;
            if (++column == (long)line) {
                previous.swap(current);
                column = -1;
            }
        }
        return true;
    }

private:
    template <typename Each> bool emit(const unsigned char byte, Each each) {
        held.push_back(byte);
        if (held.size() < row_length)
            return true;
        const bool ok = each(held.data());
        held.clear();
        return ok;
    }
    bool png;
    size_t line;
    size_t row_length;
    std::vector<unsigned char> previous, current, held;
    long column = -1;
    unsigned char type = 0;
};

struct pdf_listed {
    uint64_t number;
    uint64_t offset;
};

// The cross-reference sections of a PDF, each read once. Every entry in use is checked at
// once: an object that does not begin at its offset as "N G obj" ends the reading. Entries
// of every kind count against the file's size (no file holds more objects than bytes),
// and those in use against a sixteenth of it ("N G obj" and "endobj" take as much).
struct pdf_xref {
    copy_reader &r;
    copy_reader peek; // for the objects' first bytes, apart from the sections' reads
    uint64_t *budget;
    uint64_t rows_left;
    uint64_t listed_max;
    std::vector<pdf_listed> listed;
    std::vector<uint64_t> next; // the sections that the ones read link to
    std::vector<uint64_t> packed_in; // the object streams that rows of compressed objects name
    const char *why = nullptr;

    pdf_xref(copy_reader &reader, uint64_t *inflate_left)
        : r(reader), peek(reader.f, reader.size, BLOCK), budget(inflate_left), rows_left(reader.size),
          listed_max(reader.size / 16 + 1) {}

    bool fail(const char *reason) {
        why = r.stopped || peek.stopped ? "stopped" : reason;
        return false;
    }
    bool rows(const uint64_t count) {
        if (count > rows_left)
            return fail("its cross-reference sections list more objects than the file has bytes");
        rows_left -= count;
        return true;
    }
    bool in_use(const uint64_t number, const uint64_t generation, const uint64_t offset) {
        uint64_t n, g, after;
        if (!pdf_object_at(peek, offset, n, g, after) || n != number || g != generation)
            return fail("an object does not begin at its listed offset");
        if (listed.size() >= listed_max)
            return fail("its cross-reference sections list more objects than the file can hold");
        listed.push_back({number, offset});
        return true;
    }

    // One classic table at p (after "xref"), and the trailer's links.
    bool table(uint64_t p) {
        while (true) {
            pdf_skip_space(r, p);
            if (pdf_match(r, p, "trailer")) {
                const std::string t = pdf_text(r, p + 7, 8192);
                const std::string dict = t.substr(0, t.find("startxref"));
                uint64_t link;
                if (pdf_key_number(dict, "/Prev", link))
                    next.push_back(link);
                if (pdf_key_number(dict, "/XRefStm", link))
                    next.push_back(link);
                return true;
            }
            uint64_t first, count;
            if (!pdf_number(r, p, first))
                return fail("a cross-reference table cannot be read");
            pdf_skip_space(r, p);
            if (!pdf_number(r, p, count) || count > r.size / 18)
                return fail("a cross-reference table cannot be read");
            if (!rows(count))
                return false;
            for (uint64_t i = 0; i < count; i++) {
                uint64_t offset, generation;
                pdf_skip_space(r, p);
                if (!pdf_number(r, p, offset))
                    return fail("a cross-reference table cannot be read");
                pdf_skip_space(r, p);
                if (!pdf_number(r, p, generation))
                    return fail("a cross-reference table cannot be read");
                pdf_skip_space(r, p);
                const int kind = r.byte(p++);
                if (kind == 'n') {
                    if (!in_use(first + i, generation, offset))
                        return false;
                } else if (kind != 'f') {
                    return fail("a cross-reference table cannot be read");
                }
            }
        }
    }

    // A cross-reference stream at its object's offset, its rows read as they inflate.
    bool stream(const uint64_t offset) {
        uint64_t number, generation, p, data;
        std::string dict;
        if (!pdf_object_at(r, offset, number, generation, p) || !pdf_stream_of(r, p, dict, data) ||
            data == 0 || pdf_key(dict, "/XRef") == std::string::npos)
            return fail("a cross-reference section cannot be read");
        const std::vector<uint64_t> w = pdf_key_numbers(dict, "/W");
        uint64_t size = 0;
        if (w.size() != 3 || w[0] > 8 || w[1] > 8 || w[2] > 8 || !pdf_key_number(dict, "/Size", size))
            return fail("a cross-reference stream cannot be read");
        std::vector<uint64_t> index = pdf_key_numbers(dict, "/Index");
        if (index.empty())
            index = {0, size};
        if (index.size() % 2 != 0)
            return fail("a cross-reference stream cannot be read");
        uint64_t count = 0;
        for (size_t s = 1; s < index.size(); s += 2) {
            if (index[s] > r.size)
                return rows(index[s]);
            count += index[s];
        }
        if (!rows(count))
            return false;
        uint64_t predictor = 1, columns = 1;
        pdf_key_number(dict, "/Predictor", predictor);
        pdf_key_number(dict, "/Columns", columns);
        pdf_rows cut(predictor, columns, (size_t)(w[0] + w[1] + w[2]));
        if (!cut.valid(predictor))
            return fail("a cross-reference stream cannot be read");
        // Row by row along the subsections of /Index.
        size_t s = 0;
        uint64_t i = 0;
        bool refused = false;
        bool past = false; // a row past those listed: the stream is not its rows alone
        auto each = [&](const unsigned char *row) {
            while (s < index.size() && i >= index[s + 1])
                s += 2, i = 0;
            if (s >= index.size()) {
                past = true;
                return false;
            }
            size_t at = 0;
            auto field = [&](const uint64_t width) {
                uint64_t v = 0;
                for (uint64_t k = 0; k < width; k++)
                    v = v << 8 | row[at++];
                return v;
            };
            const uint64_t type = w[0] == 0 ? 1 : field(w[0]);
            const uint64_t second = field(w[1]);
            const uint64_t third = field(w[2]);
            const uint64_t object = index[s] + i++;
            if (type == 1 && !in_use(object, third, second)) {
                refused = true;
                return false;
            }
            if (type == 2)
                packed_in.push_back(second);
            return true;
        };
        const auto unread = [&] {
            return refused ? false
                           : fail(past ? "a cross-reference stream holds more rows than it lists"
                                       : "a cross-reference stream cannot be read");
        };
        auto all_read = [&] {
            while (s < index.size() && i >= index[s + 1])
                s += 2, i = 0;
            return s >= index.size();
        };
        const std::vector<std::string> filters = pdf_filters(dict);
        if (!filters.empty()) {
            if (filters.size() != 1 || filters[0] != "FlateDecode")
                return fail("a cross-reference stream has a filter without a check here");
            // Read to its end: bytes of another file after the rows are the stream's too.
            inflater f(r, data, false, budget, true);
            const unsigned char *piece;
            size_t n;
            while (f.next(&piece, &n))
                if (!cut.take(piece, n, each))
                    return unread();
            const uint64_t row = w[0] + w[1] + w[2];
            const uint64_t made = predictor >= 10 ? (count * row + columns - 1) / columns * (columns + 1) : count * row;
            if (!f.ended() || f.made() != made)
                return fail("a cross-reference stream does not end whole after its rows");
        } else {
            uint64_t length = 0;
            if (!pdf_key_number(dict, "/Length", length) || length > r.size)
                return fail("a cross-reference stream cannot be read");
            std::vector<unsigned char> piece(CHUNK);
            for (uint64_t at = data; at < data + length;) {
                const size_t want = data + length - at < CHUNK ? (size_t)(data + length - at) : CHUNK;
                if (r.read(at, piece.data(), want) != want)
                    return fail("a cross-reference stream is cut");
                if (!cut.take(piece.data(), want, each))
                    return unread();
                at += want;
            }
        }
        if (!all_read())
            return fail("a cross-reference stream holds fewer rows than it lists");
        uint64_t link;
        if (pdf_key_number(dict, "/Prev", link))
            next.push_back(link);
        return true;
    }

    // Once every section is read: each object stream that a row names is an object listed.
    bool packed_listed() {
        std::vector<uint64_t> numbers;
        for (const pdf_listed &l : listed)
            numbers.push_back(l.number);
        std::sort(numbers.begin(), numbers.end());
        for (const uint64_t n : packed_in)
            if (!std::binary_search(numbers.begin(), numbers.end(), n))
                return fail("a cross-reference stream names an object stream that is not listed");
        return true;
    }
};

// ---------------------------------------------------------------------------------------
// Objects read as PDF syntax
// ---------------------------------------------------------------------------------------
// A control byte that a writer puts in no text: C0 codes but tab, line feed, form feed and
// carriage return (and backspace, which a string may hold as it stands), and DEL.
bool pdf_control(const int c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != '\b') || c == 0x7F;
}

bool pdf_hex_digit(const int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The most raw control bytes a literal string may hold: a few, and a sixteenth of its
// bytes, with no run longer than PDF_STRING_CONTROL_RUN. Writers escape the bytes of a
// binary string ("\000") or write it in hexadecimal; a handful of raw ones is what a
// binary string such as an /ID written as it stands holds. A run of zeros or another
// file's binary bytes is none of these.
const uint64_t PDF_STRING_CONTROLS = 8;
const uint64_t PDF_STRING_CONTROL_RUN = 8;
// Arrays and dictionaries nested deeper than any writer nests them.
const size_t PDF_DEPTH_MAX = 256;

// The body of one object, from after "N G obj" to "endobj" or to the "stream" keyword of
// a dictionary's stream: white space (no NUL, which a writer does not put between tokens),
// comments of text, numbers, names, literal strings (parentheses balanced, escapes, raw
// bytes as above), hexadecimal strings, arrays, dictionaries, references and the keywords
// true, false and null. Each token moves on, so that the read is as long as the object.
struct pdf_syntax {
    copy_reader &r;
    uint64_t p;
    const char *why = nullptr;

    bool fail(const char *reason) {
        why = r.stopped ? "stopped" : reason;
        return false;
    }

    bool space() {
        while (true) {
            const int c = r.byte(p);
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
                p++;
            } else if (c == '%') {
                for (int d = r.byte(++p); d != '\n' && d != '\r'; d = r.byte(++p))
                    if (d < 0 || pdf_control(d) || d == '\b')
                        return fail("an object holds a comment that is not text");
            } else if (c == 0) {
                return fail("an object holds zeros");
            } else {
                return true;
            }
        }
    }

    // A text string's bytes as UTF-16BE after its byte-order mark FE FF, fed one at a time:
    // no unit a control character (C0 but tab, line feed, form feed and carriage return;
    // DEL and C1), surrogates in pairs, a language code (one or two units of ASCII letters)
    // between two escape units, and an even number of bytes.
    struct utf16_text {
        int high = -1;          // the first byte of a unit not yet whole
        bool surrogate = false; // a high surrogate waits for its low one
        int language = -1;      // units since an escape that opens a language code, or -1
        const char *why = nullptr;

        static bool letter(const int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

        bool byte(const int b) {
            if (high < 0) {
                high = b;
                return true;
            }
            const int u = high << 8 | b;
            const bool letters = letter(high) && letter(b);
            high = -1;
            if (surrogate != (u >= 0xDC00 && u <= 0xDFFF))
                return why = "a text string's surrogates do not pair", false;
            surrogate = u >= 0xD800 && u <= 0xDBFF;
            if (language >= 0) {
                if (u == 0x1B && language > 0) {
                    language = -1;
                    return true;
                }
                if (!letters || ++language > 2)
                    return why = "a text string holds a bad language code", false;
                return true;
            }
            if (u == 0x1B) {
                language = 0;
                return true;
            }
            if ((u < 0x20 && u != '\t' && u != '\n' && u != '\f' && u != '\r') || (u >= 0x7F && u <= 0x9F))
                return why = "a text string holds a control character", false;
            return true;
        }

        bool end() {
            if (high >= 0)
                return why = "a text string ends within a character", false;
            if (surrogate)
                return why = "a text string's surrogates do not pair", false;
            if (language >= 0)
                return why = "a text string holds a bad language code", false;
            return true;
        }
    };

    // A literal string: its bytes, once escapes are undone, are UTF-16BE text when they
    // begin with FE FF, and are otherwise held to the raw control bytes above.
    bool literal() {
        const uint64_t opened = p;
        uint64_t depth = 1, controls = 0, run = 0, length = 0, decoded = 0;
        int first = -1;
        bool text = false;
        utf16_text units;
        // One byte of the string's value.
        const auto value = [&](const int b) {
            if (decoded == 0)
                first = b;
            else if (decoded == 1)
                text = first == 0xFE && b == 0xFF;
            else if (text && !units.byte(b))
                return false;
            decoded++;
            return true;
        };
        for (p++; depth > 0; p++) {
            int c = r.byte(p);
            if (c < 0)
                return fail("a string runs past the end of the file");
            length++;
            if (c == '\\') {
                c = r.byte(++p);
                if (c < 0)
                    return fail("a string runs past the end of the file");
                int b = c;
                if (c >= '0' && c <= '7') { // up to three octal digits
                    b = c - '0';
                    for (int k = 0; k < 2 && r.byte(p + 1) >= '0' && r.byte(p + 1) <= '7'; k++)
                        b = (b << 3 | (r.byte(++p) - '0')) & 0xFF;
                } else if (c == 'n') {
                    b = '\n';
                } else if (c == 'r') {
                    b = '\r';
                } else if (c == 't') {
                    b = '\t';
                } else if (c == 'b') {
                    b = '\b';
                } else if (c == 'f') {
                    b = '\f';
                } else if (c == '\r' || c == '\n') { // a line continued: no byte
                    if (c == '\r' && r.byte(p + 1) == '\n')
                        p++;
                    b = -1;
                }
                if (b >= 0 && !value(b))
                    return fail(units.why);
                run = 0;
                continue;
            }
            if (c == '(')
                depth++;
            else if (c == ')')
                depth--;
            if (depth > 0) {
                // An end of line as it stands is a line feed, carriage return and line feed too.
                if (c == '\r' && r.byte(p + 1) == '\n') {
                    p++;
                    length++;
                }
                if (!value(c == '\r' ? '\n' : c))
                    return fail(units.why);
            }
            if (pdf_control(c)) {
                controls++;
                if (++run > PDF_STRING_CONTROL_RUN && !text)
                    return fail("a string holds a run of control bytes");
            } else {
                run = 0;
            }
        }
        if (text && !units.end())
            return fail(units.why);
        if (!text && controls > PDF_STRING_CONTROLS + length / 16)
            return fail("a string holds more control bytes than text does");
        // Whatever reads as a string's text could as well be another file's text: its
        // bytes between the parentheses are not verified.
        r.leave_unverified(opened + 1, p - 1, "a string's text");
        return true;
    }

    bool hex() {
        for (p++;; p++) {
            const int c = r.byte(p);
            if (c == '>') {
                p++;
                return true;
            }
            if (!pdf_hex_digit(c) && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f')
                return fail(c < 0 ? "a string runs past the end of the file"
                                  : "a hexadecimal string holds a byte that is not a digit");
        }
    }

    // A name's bytes: printable, "#" followed by two hexadecimal digits.
    bool name() {
        for (p++;; p++) {
            const int c = r.byte(p);
            if (pdf_delimiter(c))
                return true;
            if (c == '#') {
                if (!pdf_hex_digit(r.byte(p + 1)) || !pdf_hex_digit(r.byte(p + 2)))
                    return fail("a name holds a bad escape");
                p += 2;
            } else if (pdf_control(c) || c == '\b') {
                return fail("a name holds a control byte");
            }
        }
    }

    bool number() {
        int c = r.byte(p);
        if (c == '+' || c == '-')
            c = r.byte(++p);
        int digits = 0;
        bool point = false;
        for (;; c = r.byte(++p)) {
            if (c >= '0' && c <= '9')
                digits++;
            else if (c == '.' && !point)
                point = true;
            else
                break;
        }
        if (digits == 0 || !pdf_delimiter(c))
            return fail("an object holds a malformed number");
        return true;
    }

    // Up to the end of the object: true with stream set when its dictionary is followed
    // by "stream" (p then at the keyword), true at "endobj" (p past it).
    bool body(bool &stream) {
        std::vector<char> open; // '[' or '<' for each array and dictionary not yet closed
        stream = false;
        bool last_dictionary = false; // the token before was a dictionary's end
        for (uint64_t tokens = 0;; tokens++) {
            if (tokens % 4096 == 4095 && r.halted())
                return fail("stopped");
            if (!space())
                return false;
            const int c = r.byte(p);
            const bool closed_dictionary = last_dictionary;
            last_dictionary = false;
            if (c < 0)
                return fail("an object runs past the end of the file");
            if (c == '(') {
                if (!literal())
                    return false;
            } else if (c == '<' && r.byte(p + 1) == '<') {
                open.push_back('<');
                p += 2;
            } else if (c == '<') {
                if (!hex())
                    return false;
            } else if (c == '>') {
                if (r.byte(p + 1) != '>' || open.empty() || open.back() != '<')
                    return fail("an object's dictionaries do not close in order");
                open.pop_back();
                p += 2;
                last_dictionary = open.empty();
            } else if (c == '[') {
                open.push_back('[');
                p++;
            } else if (c == ']') {
                if (open.empty() || open.back() != '[')
                    return fail("an object's arrays do not close in order");
                open.pop_back();
                p++;
            } else if (c == '/') {
                if (!name())
                    return false;
            } else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
                if (!number())
                    return false;
            } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                const uint64_t word = p;
                while (!pdf_delimiter(r.byte(p)))
                    p++;
                const std::string w = pdf_text(r, word, (size_t)std::min<uint64_t>(p - word, 16));
                if (w == "endobj" || w == "stream") {
                    if (!open.empty())
                        return fail("an object ends inside an array or a dictionary");
                    if (w == "endobj")
                        return true;
                    if (!closed_dictionary)
                        return fail("a stream follows no dictionary");
                    stream = true;
                    p = word;
                    return true;
                }
                if (w != "R" && w != "true" && w != "false" && w != "null")
                    return fail("an object holds a word that is not PDF syntax");
            } else {
                return fail("an object holds a byte that is not PDF syntax");
            }
            if (open.size() > PDF_DEPTH_MAX)
                return fail("an object nests deeper than a writer nests them");
        }
    }
};

// ---------------------------------------------------------------------------------------
// XMP metadata
// ---------------------------------------------------------------------------------------
// The longest metadata packet read whole.
const uint64_t PDF_XMP_MAX = 4u << 20;

bool pdf_starts(const std::string &s, const size_t at, const char *text) {
    return s.compare(at, strlen(text), text) == 0;
}

// A metadata stream's bytes as an XMP packet: UTF-8 text with no control byte but tab
// and line ends, from its packet header ("<?xpacket begin=", or the bare "<x:xmpmeta" or
// an XML declaration) to its trailer ("<?xpacket end=...?>", or "</x:xmpmeta>" when it has
// no header), white space after it; no markup opens before the last one closed.
bool pdf_xmp_packet(const std::string &s, const char **why) {
    size_t at = pdf_starts(s, 0, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < s.size() && pdf_space((unsigned char)s[at]) && s[at] != 0)
        at++;
    if (!pdf_starts(s, at, "<?xpacket begin=") && !pdf_starts(s, at, "<x:xmpmeta") &&
        !pdf_starts(s, at, "<x:xapmeta") && !pdf_starts(s, at, "<?xml "))
        return *why = "a metadata stream does not begin as an XMP packet", false;
    size_t end = s.size();
    while (end > at && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r' || s[end - 1] == '\n'))
        end--;
    const std::string body = s.substr(0, end);
    const size_t trailer = body.rfind("<?xpacket end=");
    const bool packet_end = trailer != std::string::npos && body.find("?>", trailer) == end - 2;
    const bool meta_end = end >= 12 && (body.compare(end - 12, 12, "</x:xmpmeta>") == 0 ||
                                        body.compare(end - 12, 12, "</x:xapmeta>") == 0);
    if (!packet_end && !meta_end)
        return *why = "a metadata stream does not end as an XMP packet", false;
    bool in_markup = false;
    for (size_t i = at; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        if (c < 0x80) {
            if (pdf_control(c) || c == '\f' || c == '\b')
                return *why = "a metadata stream holds a control byte", false;
            if (c == '<') {
                if (in_markup)
                    return *why = "a metadata stream is not XML text", false;
                in_markup = true;
            } else if (c == '>') {
                in_markup = false;
            }
            i++;
            continue;
        }
        // A UTF-8 sequence: its lead byte, its continuation bytes, the shortest form, no
        // surrogate, at most U+10FFFF.
        const int n = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? (c <= 0xEF ? 2 : 0) : c >= 0xC2 ? 1 : 0;
        if (n == 0 || i + (size_t)n >= s.size())
            return *why = "a metadata stream is not UTF-8 text", false;
        uint32_t code = c & (0x3F >> n);
        for (int k = 1; k <= n; k++) {
            const unsigned char d = (unsigned char)s[i + k];
            if ((d & 0xC0) != 0x80)
                return *why = "a metadata stream is not UTF-8 text", false;
            code = code << 6 | (d & 0x3F);
        }
        if ((n == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (n == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return *why = "a metadata stream is not UTF-8 text", false;
        i += (size_t)n + 1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// What a file's DCT streams may cost
// ---------------------------------------------------------------------------------------
// The blocks that the DCT streams of one PDF may declare in all: so many for each byte of
// the file, and an allowance besides. An arithmetic coder spends next to nothing on an even
// block, so that a stream of some hundred bytes can declare a picture of 65,500 x 65,500
// pixels that decodes at the rate of its blocks, and a file of a few such streams would
// hold a check for minutes. A real picture's stream takes a byte for some dozens of blocks
// at the most; the allowance lets a couple of million pass in a small file, a fraction of
// a second of decoding.
const uint64_t PDF_DCT_BLOCKS_PER_BYTE = 1024;
const uint64_t PDF_DCT_BLOCKS_ALLOWED = 2u << 20;

// The markers of a DCT stream read as its bytes go to the decoder: its frame's blocks
// (those the output takes) and each scan's (those of its components, padded to whole
// MCUs) are taken from the file's budget before the decoder is given the bytes that
// declare them. A piece that would take more than is left goes to no decoder. The walk
// ends at the end-of-image marker, where the decode ends.
class pdf_dct_walk {
public:
    explicit pdf_dct_walk(uint64_t *budget) : left(budget) {}
    bool over() const { return refused; }

    bool take(const unsigned char *data, const size_t n) {
        for (size_t i = 0; i < n && !refused; i++)
            step(data[i]);
        return !refused;
    }

private:
    enum { MARKER, TYPE, LENGTH_HIGH, LENGTH_LOW, SEGMENT, ENTROPY, DONE } state = MARKER;
    uint64_t *left;
    bool refused = false;
    bool in_scan = false;
    unsigned char type = 0;
    uint32_t need = 0;
    std::vector<unsigned char> segment;
    struct component {
        unsigned char id;
        uint64_t blocks;
    };
    std::vector<component> components;

    void charge(const uint64_t blocks) {
        if (blocks > *left)
            refused = true;
        else
            *left -= blocks;
    }

    void step(const unsigned char b) {
        switch (state) {
        case MARKER:
        case ENTROPY:
            if (b == 0xFF)
                state = TYPE;
            return;
        case TYPE:
            if (b == 0xFF)
                return; // fill bytes
            if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) { // stuffed byte, restart marker
                state = in_scan ? ENTROPY : MARKER;
                return;
            }
            in_scan = false;
            if (b == 0xD9) { // the decode ends here: what follows is not its picture's
                state = DONE;
                return;
            }
            if (b == 0xD8 || b == 0x01) {
                state = MARKER;
                return;
            }
            type = b;
            state = LENGTH_HIGH;
            return;
        case LENGTH_HIGH:
            need = (uint32_t)b << 8;
            state = LENGTH_LOW;
            return;
        case LENGTH_LOW:
            need = (need | b) >= 2 ? (need | b) - 2 : 0;
            segment.clear();
            state = SEGMENT;
            if (need == 0)
                ended();
            return;
        case SEGMENT:
            segment.push_back(b);
            if (--need == 0)
                ended();
            return;
        case DONE:
            return;
        }
    }

    void ended() {
        state = MARKER;
        const bool frame = type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC;
        if (frame && segment.size() >= 6) {
            const uint64_t height = (uint64_t)segment[1] << 8 | segment[2];
            const uint64_t width = (uint64_t)segment[3] << 8 | segment[4];
            const size_t count = segment[5];
            uint64_t h_max = 1, v_max = 1;
            for (size_t k = 0; k < count && 6 + 3 * k + 2 < segment.size(); k++) {
                h_max = std::max<uint64_t>(h_max, segment[7 + 3 * k] >> 4);
                v_max = std::max<uint64_t>(v_max, segment[7 + 3 * k] & 15);
            }
            const uint64_t across = (width + 8 * h_max - 1) / (8 * h_max);
            const uint64_t down = (height + 8 * v_max - 1) / (8 * v_max);
            components.clear();
            uint64_t all = 0;
            for (size_t k = 0; k < count && 6 + 3 * k + 2 < segment.size(); k++) {
                const uint64_t h = std::max(segment[7 + 3 * k] >> 4, 1), v = std::max(segment[7 + 3 * k] & 15, 1);
                components.push_back({segment[6 + 3 * k], across * down * h * v});
                all += across * down * h * v;
            }
            charge(all);
        } else if (type == 0xDA) {
            const size_t count = segment.empty() ? 0 : segment[0];
            uint64_t blocks = 0;
            for (size_t k = 0; k < count && 1 + 2 * k < segment.size(); k++)
                for (const component &c : components)
                    if (c.id == segment[1 + 2 * k])
                        blocks += c.blocks;
            charge(blocks);
            in_scan = true;
            state = ENTROPY;
        }
    }
};

// A stream's /Length, given or as the number that its object holds.
bool pdf_stream_length(copy_reader &r, const std::string &dict, const std::vector<pdf_listed> &by_number,
                       uint64_t &length) {
    if (!pdf_key_number(dict, "/Length", length))
        return false;
    size_t v = pdf_key(dict, "/Length");
    while (v < dict.size() && dict[v] >= '0' && dict[v] <= '9')
        v++;
    // "/Length 6 0 R": the length is object 6's.
    size_t q = v;
    while (q < dict.size() && pdf_space((unsigned char)dict[q]))
        q++;
    if (q == v || q >= dict.size() || dict[q] < '0' || dict[q] > '9')
        return true;
    while (q < dict.size() && dict[q] >= '0' && dict[q] <= '9')
        q++;
    while (q < dict.size() && pdf_space((unsigned char)dict[q]))
        q++;
    if (q >= dict.size() || dict[q] != 'R')
        return true;
    const auto at = std::lower_bound(by_number.begin(), by_number.end(), length,
                                     [](const pdf_listed &o, const uint64_t n) { return o.number < n; });
    uint64_t number, generation, p;
    if (at == by_number.end() || at->number != length || !pdf_object_at(r, at->offset, number, generation, p))
        return false;
    pdf_skip_space(r, p);
    return pdf_number(r, p, length);
}

// Whether "endstream" follows p, past white space, and "endobj" after it; closed: where the
// object ends.
bool pdf_endstream_at(copy_reader &r, uint64_t p, uint64_t &closed) {
    // White space as a writer puts it there: no zeros, no comment.
    auto skip = [&r](uint64_t &q) {
        for (int c = r.byte(q); c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; c = r.byte(++q)) {
        }
    };
    skip(p);
    if (!pdf_match(r, p, "endstream"))
        return false;
    p += 9;
    skip(p);
    if (!pdf_match(r, p, "endobj") || !pdf_delimiter(r.byte(p + 6)))
        return false;
    closed = p + 6;
    return true;
}

// A name's value in a dictionary's text ("/Type /Metadata" gives "Metadata"), or "".
std::string pdf_key_name(const std::string &dict, const char *key) {
    const size_t v = pdf_key(dict, key);
    if (v == std::string::npos || v >= dict.size() || dict[v] != '/')
        return "";
    size_t e = v + 1;
    while (e < dict.size() && !pdf_delimiter((unsigned char)dict[e]))
        e++;
    return dict.substr(v + 1, e - v - 1);
}

// What may follow a picture's end-of-image marker in its stream: further end-of-image
// markers (a writer that copies a JPEG whole may add its own) and white space.
class pdf_picture_tail {
public:
    bool take(const unsigned char b) {
        if (marker) {
            marker = false;
            return b == 0xD9;
        }
        if (b == 0xFF)
            return marker = true;
        return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '\f';
    }
    bool whole() const { return !marker; }

private:
    bool marker = false;
};

// A decode's input through the walk of its markers, which ends it once the file's DCT
// budget is spent.
struct pdf_walked_input : jpeg_input {
    std::function<bool(const unsigned char **, size_t *)> next;
    pdf_dct_walk walk;
    // The last piece given, and the bytes given before it.
    const unsigned char *last = nullptr;
    size_t last_length = 0;
    uint64_t before = 0;

    explicit pdf_walked_input(uint64_t *budget) : walk(budget) {}
    bool pull(const unsigned char **data, size_t *n) override {
        before += last_length;
        last_length = 0;
        if (!next(data, n) || !walk.take(*data, *n))
            return false;
        last = *data;
        last_length = *n;
        return true;
    }
};

std::string pdf_decode_why(const jpeg_decoder &d, const pdf_walked_input &input) {
    if (input.walk.over())
        return "its pictures declare more blocks than a file of its size can hold";
    return d.why();
}

// The longest stream of unknown length whose bytes no check reads that a PDF may hold and
// still vouch.
const uint64_t PDF_UNCHECKED_MAX = 512;
// The longest dictionary of a stream read here.
const uint64_t PDF_DICTIONARY_MAX = 1u << 20;

// The bytes of one stream checked by its filters: the first Flate inflates to its end,
// which is where its length says (a DCT after it decodes from its output); a first DCT
// decodes from the stream's own bytes; an XMP metadata stream without a filter reads as
// its packet; a stream of any other filter, or none, is taken as it stands where it ends
// as its length says (at most PDF_UNCHECKED_MAX bytes when its length is not known). Each ends with "endstream" and "endobj"; closed: where its object ends.
bool pdf_stream_checked(copy_reader &r, const std::string &dict, const uint64_t data,
                        const std::vector<pdf_listed> &by_number, uint64_t *budget, uint64_t *dct_budget,
                        uint64_t *dct_allowance, uint64_t &closed, std::string &why) {
    const std::vector<std::string> filters = pdf_filters(dict);
    const std::string first = filters.empty() ? "" : filters[0];
    const bool dct_next = filters.size() > 1 && filters[1] == "DCTDecode";
    uint64_t length = 0;
    const bool length_known =
        data <= r.size && pdf_stream_length(r, dict, by_number, length) && length <= r.size - data;
    if (first == "FlateDecode") {
        inflater f(r, data, false, budget, true);
        if (dct_next) {
            pdf_walked_input input(dct_budget);
            input.next = [&f](const unsigned char **piece, size_t *n) { return f.next(piece, n); };
            jpeg_decoder d;
            d.allowance = *dct_allowance;
            jpeg_run(&d, &input);
            *dct_allowance -= d.allowance_used();
            if (!d.whole) {
                why = "a picture in a Flate stream: " + pdf_decode_why(d, input);
                return false;
            }
            // Past its end-of-image marker, more of them and white space only.
            pdf_picture_tail tail;
            bool clean = true;
            for (size_t i = (size_t)(d.end - input.before); i < input.last_length && clean; i++)
                clean = tail.take(input.last[i]);
            const unsigned char *piece;
            size_t n;
            while (clean && f.next(&piece, &n))
                for (size_t i = 0; i < n && clean; i++)
                    clean = tail.take(piece[i]);
            if (!clean || !tail.whole()) {
                why = "a picture in a Flate stream ends before the stream";
                return false;
            }
        }
        f.drain();
        if (!f.ended()) {
            why = r.stopped ? "stopped"
                  : f.over_budget() ? "a Flate stream inflates to more than a document's stream can"
                                    : "a Flate stream does not inflate whole";
            return false;
        }
        // The zlib stream's end is the data's: an end of line at most before the length
        // (a length in an object of an object stream is not read: then "endstream" right
        // after the end of line).
        const uint64_t used = f.used();
        if (!length_known) {
            length = used;
            for (int k = 0; k < 2 && (r.byte(data + length) == '\r' || r.byte(data + length) == '\n'); k++)
                length++;
        }
        bool at_length = used <= length && length - used <= 2;
        for (uint64_t q = data + used; at_length && q < data + length; q++)
            at_length = r.byte(q) == '\r' || r.byte(q) == '\n';
        if (!at_length || !pdf_endstream_at(r, data + length, closed)) {
            why = r.stopped ? "stopped" : "a Flate stream does not end where its length says";
            return false;
        }
        return true;
    }
    if (first == "DCTDecode") {
        // The decoder is given the stream's bytes only (all of the file's after it when
        // its length is not known), so that what it counts as read is the picture's.
        uint64_t at = data;
        const uint64_t end = length_known ? data + length : r.size;
        std::vector<unsigned char> piece(CHUNK);
        pdf_walked_input input(dct_budget);
        input.next = [&](const unsigned char **out, size_t *n) {
            const size_t got = r.read(at, piece.data(), (size_t)std::min<uint64_t>(CHUNK, end - at));
            at += got;
            *out = piece.data();
            *n = got;
            return got > 0;
        };
        jpeg_decoder d;
        d.allowance = *dct_allowance;
        jpeg_run(&d, &input);
        *dct_allowance -= d.allowance_used();
        if (!d.whole) {
            why = r.stopped ? "stopped" : "a DCT stream: " + pdf_decode_why(d, input);
            return false;
        }
        // More end-of-image markers and white space to "endstream", the length (when
        // given) within them.
        uint64_t q = data + d.end;
        pdf_picture_tail tail;
        for (int c = r.byte(q); c >= 0 && c != 'e' && tail.take((unsigned char)c); c = r.byte(++q)) {
        }
        if (!tail.whole() || !pdf_endstream_at(r, q, closed) ||
            (length_known && (length < d.end || data + length > q))) {
            why = r.stopped ? "stopped" : "a DCT stream's picture does not end at the stream's end";
            return false;
        }
        return true;
    }
    if (filters.empty() && pdf_key_name(dict, "/Type") == "Metadata" && pdf_key_name(dict, "/Subtype") == "XML") {
        if (!length_known || length > PDF_XMP_MAX) {
            why = r.stopped ? "stopped" : "a metadata stream's length is not known";
            return false;
        }
        const std::string packet = pdf_text(r, data, (size_t)length);
        const char *bad = nullptr;
        if (packet.size() != length || !pdf_xmp_packet(packet, &bad)) {
            why = r.stopped ? "stopped" : bad ? bad : "a metadata stream is cut";
            return false;
        }
        if (!pdf_endstream_at(r, data + length, closed)) {
            why = r.stopped ? "stopped" : "a stream does not end where its length says";
            return false;
        }
        // The packet is read as text between its header and trailer: its body is not
        // verified.
        r.leave_unverified(data, data + length, "an XMP metadata stream");
        return true;
    }
    // Bytes no check reads (a stream without a filter, or of a filter not decoded here):
    // taken as they stand where the stream ends as its length says, and not verified.
    if (length_known) {
        if (!pdf_endstream_at(r, data + length, closed)) {
            why = r.stopped ? "stopped" : "a stream does not end where its length says";
            return false;
        }
        r.leave_unverified(data, data + length, "a stream no check decodes");
        return true;
    }
    // Its length unknown: "endstream" within the bytes taken unread.
    const std::string s = pdf_text(r, data, (size_t)PDF_UNCHECKED_MAX + 16);
    const size_t e = s.find("endstream");
    if (e == std::string::npos || !pdf_endstream_at(r, data + e, closed)) {
        why = r.stopped ? "stopped" : "a stream of unknown length cannot be checked";
        return false;
    }
    r.leave_unverified(data, data + e, "a stream no check decodes");
    return true;
}

} // namespace

bool pdf_whole(copy_reader &r, const char **why) {
    static thread_local std::string detail;
    const uint64_t tail_length = r.size < 2048 ? r.size : 2048;
    const std::string tail = pdf_text(r, r.size - tail_length, tail_length);
    const size_t start = tail.rfind("startxref");
    uint64_t p = r.size - tail_length + (start == std::string::npos ? 0 : start + 9);
    uint64_t first = 0;
    pdf_skip_space(r, p);
    if (start == std::string::npos || !pdf_number(r, p, first)) {
        *why = "no startxref";
        return false;
    }
    uint64_t budget = inflate_budget(r.size);
    pdf_xref xref(r, &budget);
    xref.next.push_back(first);
    std::set<uint64_t> seen; // the sections read, by where their keyword or object begins
    while (!xref.next.empty()) {
        uint64_t at = xref.next.back();
        xref.next.pop_back();
        pdf_skip_space(r, at);
        if (!seen.insert(at).second)
            continue;
        if (seen.size() > 256) {
            *why = "too many cross-reference sections";
            return false;
        }
        const bool ok = pdf_match(r, at, "xref") ? xref.table(at + 4) : xref.stream(at);
        if (!ok) {
            *why = xref.why;
            return false;
        }
    }
    if (!xref.packed_listed()) {
        *why = xref.why;
        return false;
    }
    std::vector<pdf_listed> &listed = xref.listed;
    if (listed.empty()) {
        *why = "no object listed";
        return false;
    }
    // By number for the indirect lengths (the newest section's first), then each object
    // once, in the order of the file.
    std::vector<pdf_listed> by_number = listed;
    std::stable_sort(by_number.begin(), by_number.end(),
                     [](const pdf_listed &a, const pdf_listed &b) { return a.number < b.number; });
    std::sort(listed.begin(), listed.end(),
              [](const pdf_listed &a, const pdf_listed &b) { return a.offset < b.offset; });
    listed.erase(std::unique(listed.begin(), listed.end(),
                             [](const pdf_listed &a, const pdf_listed &b) { return a.offset == b.offset; }),
                 listed.end());
    // Each object reads as PDF syntax to its end, before the next one begins.
    uint64_t dct_budget = PDF_DCT_BLOCKS_PER_BYTE * r.size + PDF_DCT_BLOCKS_ALLOWED;
    // What the decodes of its pictures may take past the blocks their coded bytes may
    // give: one picture's allowance for them all, so that many small streams that declare
    // large pictures cost no more than one.
    uint64_t dct_allowance = JPEG_BLOCKS_ALLOWED;
    uint64_t previous_end = 0;
    for (const pdf_listed &o : listed) {
        uint64_t number, generation, after;
        if (o.offset < previous_end) {
            *why = "an object begins inside the one before";
            return false;
        }
        if (!pdf_object_at(r, o.offset, number, generation, after)) {
            *why = r.stopped ? "stopped" : "an object does not begin at its listed offset";
            return false;
        }
        pdf_syntax syntax{r, after};
        bool stream = false;
        if (!syntax.body(stream)) {
            *why = syntax.why;
            return false;
        }
        previous_end = syntax.p;
        if (stream) {
            if (syntax.p - after > PDF_DICTIONARY_MAX) {
                *why = "a stream's dictionary is longer than a writer writes one";
                return false;
            }
            const std::string dict = pdf_text(r, after, (size_t)(syntax.p - after));
            uint64_t data = syntax.p + 6;
            if (r.byte(data) == '\r')
                data++;
            if (r.byte(data) == '\n')
                data++;
            if (!pdf_stream_checked(r, dict, data, by_number, &budget, &dct_budget, &dct_allowance, previous_end, detail)) {
                *why = detail.c_str();
                return false;
            }
        }
        if (r.halted()) {
            *why = "stopped";
            return false;
        }
    }
    return true;
}

} // namespace carve_check

// check_pdf.cpp - the whole-file check of a PDF: the objects the cross-reference sections
// list, and their Flate and DCT streams.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "carve/check_copy.h"
#include "carve/check_jpeg.h"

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
        auto each = [&](const unsigned char *row) {
            while (s < index.size() && i >= index[s + 1])
                s += 2, i = 0;
            if (s >= index.size())
                return true; // rows past those listed are not read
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
            return true;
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
            inflater f(r, data, false, budget, true);
            const unsigned char *piece;
            size_t n;
            while (!all_read() && f.next(&piece, &n))
                if (!cut.take(piece, n, each))
                    return refused ? false : fail("a cross-reference stream cannot be read");
        } else {
            uint64_t length = 0;
            if (!pdf_key_number(dict, "/Length", length) || length > r.size)
                return fail("a cross-reference stream cannot be read");
            std::vector<unsigned char> piece(CHUNK);
            for (uint64_t at = data; at < data + length && !all_read();) {
                const size_t want = data + length - at < CHUNK ? (size_t)(data + length - at) : CHUNK;
                if (r.read(at, piece.data(), want) != want)
                    return fail("a cross-reference stream is cut");
                if (!cut.take(piece.data(), want, each))
                    return refused ? false : fail("a cross-reference stream cannot be read");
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

// Whether "endstream" follows p, past white space.
bool pdf_endstream_at(copy_reader &r, uint64_t p) {
    pdf_skip_space(r, p);
    return pdf_match(r, p, "endstream");
}

// The longest stream whose bytes no check reads that a PDF may hold and still vouch.
const uint64_t PDF_UNCHECKED_MAX = 512;

// The bytes of one stream checked by its filters: the first Flate inflates to its end
// (and a DCT after it decodes from its output), a first DCT decodes from the stream's own
// bytes to "endstream"; a stream of any other filter, or none, may hold at most
// PDF_UNCHECKED_MAX bytes.
bool pdf_stream_checked(copy_reader &r, const std::string &dict, const uint64_t data,
                        const std::vector<pdf_listed> &by_number, uint64_t *budget, std::string &why) {
    const std::vector<std::string> filters = pdf_filters(dict);
    const std::string first = filters.empty() ? "" : filters[0];
    const bool dct_next = filters.size() > 1 && filters[1] == "DCTDecode";
    if (first == "FlateDecode") {
        inflater f(r, data, false, budget, true);
        if (dct_next) {
            pieces_input input;
            input.next = [&f](const unsigned char **piece, size_t *n) { return f.next(piece, n); };
            jpeg_decoder d;
            jpeg_run(&d, &input);
            if (!d.whole) {
                why = "a picture in a Flate stream: " + d.why();
                return false;
            }
            // Past its end-of-image marker, at most an end of line before the stream's end.
            f.drain();
            if (f.made() - d.end > 2) {
                why = "a picture in a Flate stream ends before the stream";
                return false;
            }
        } else {
            f.drain();
        }
        if (!f.ended()) {
            why = r.stopped ? "stopped"
                  : f.over_budget() ? "a Flate stream inflates to more than a document's stream can"
                                    : "a Flate stream does not inflate whole";
            return false;
        }
        return true;
    }
    if (first == "DCTDecode") {
        uint64_t at = data;
        std::vector<unsigned char> piece(CHUNK);
        pieces_input input;
        input.next = [&](const unsigned char **out, size_t *n) {
            const size_t got = r.read(at, piece.data(), CHUNK);
            at += got;
            *out = piece.data();
            *n = got;
            return got > 0;
        };
        jpeg_decoder d;
        jpeg_run(&d, &input);
        if (!d.whole) {
            why = r.stopped ? "stopped" : "a DCT stream: " + d.why();
            return false;
        }
        if (!pdf_endstream_at(r, data + d.end)) {
            why = r.stopped ? "stopped" : "a DCT stream's picture does not end at the stream's end";
            return false;
        }
        return true;
    }
    // Bytes no check reads: only a few are taken.
    uint64_t length = 0;
    if (pdf_stream_length(r, dict, by_number, length)) {
        if (length > PDF_UNCHECKED_MAX) {
            why = "a stream of " + std::to_string(length) + " bytes " +
                  (filters.empty() ? "without a filter" : "of filter " + first) + " cannot be checked";
            return false;
        }
        if (!pdf_endstream_at(r, data + length)) {
            why = r.stopped ? "stopped" : "a stream does not end where its length says";
            return false;
        }
        return true;
    }
    // Its length unknown: "endstream" within the bytes taken unread.
    const std::string s = pdf_text(r, data, (size_t)PDF_UNCHECKED_MAX + 16);
    if (s.find("endstream") == std::string::npos) {
        why = r.stopped ? "stopped" : "a stream of unknown length cannot be checked";
        return false;
    }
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
    for (const pdf_listed &o : listed) {
        uint64_t number, generation, after;
        if (!pdf_object_at(r, o.offset, number, generation, after)) {
            *why = r.stopped ? "stopped" : "an object does not begin at its listed offset";
            return false;
        }
        std::string dict;
        uint64_t data;
        pdf_stream_of(r, after, dict, data);
        if (data != 0 && !pdf_stream_checked(r, dict, data, by_number, &budget, detail)) {
            *why = detail.c_str();
            return false;
        }
        if (r.halted()) {
            *why = "stopped";
            return false;
        }
    }
    return true;
}

} // namespace carve_check

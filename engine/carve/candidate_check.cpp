// candidate_check.cpp - a guessed file judged by its format's recogniser.
#include "carve/candidate_check.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <zlib.h>

#include "carve/file_list.h"
#include "carve/filegen.h"
#include "core/log.h"
#include "core/velto_session.h"
#include "formats/file_jpg.h"
#include "formats/file_pdf.h"
#include "formats/file_png.h"
#include "formats/file_zip.h"
#include "fs/fs_bytes.h"
#include "winapi.h"

namespace {

const uint32_t BLOCK = 512;
const uint32_t HEAD = 65536;  // what the search's lookup looks at from a block on
const uint32_t CHUNK = 65536; // what the whole-file checks read of the copy at a time

bool stop_requested() {
    return global_vaz_velto_session != nullptr &&
           check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP) != 0;
}

const char *temporary_folder() {
    const char *env = std::getenv("TMPDIR");
    return env != nullptr && *env != 0 ? env : "/tmp";
}

// ---------------------------------------------------------------------------------------
// Reading the copy
// ---------------------------------------------------------------------------------------
// The copy read at any offset through a window of CHUNK bytes; a stop request ends every
// read, as the end of the copy does.
struct copy_reader {
    FILE *f;
    uint64_t size;
    std::vector<unsigned char> window;
    uint64_t at = 0;
    size_t length = 0;
    bool stopped = false;

    copy_reader(FILE *file, const uint64_t file_size) : f(file), size(file_size), window(CHUNK) {}

    // Up to n bytes at offset into out; the count read.
    size_t read(const uint64_t offset, unsigned char *out, const size_t n) {
        if (offset >= size || stopped)
            return 0;
        if (stop_requested()) {
            stopped = true;
            return 0;
        }
        const size_t wanted = (uint64_t)n < size - offset ? n : (size_t)(size - offset);
        if (my_fseek(f, (int64_t)offset, SEEK_SET) < 0)
            return 0;
        return fread(out, 1, wanted, f);
    }
    // The byte at offset, or -1 past the end.
    int byte(const uint64_t offset) {
        if (offset < at || offset >= at + length) {
            length = read(offset, window.data(), CHUNK);
            at = offset;
            if (length == 0)
                return -1;
        }
        return window[offset - at];
    }
};

// The output of inflating from offset on: true when a whole zlib (raw: a bare deflate)
// stream lies there, its checksum matching. out, when given, receives at most cap bytes.
bool inflate_at(copy_reader &r, const uint64_t offset, const bool raw,
                std::vector<unsigned char> *out, const uint64_t cap, uint64_t *in_length,
                uint64_t *out_length, uint32_t *crc) {
    z_stream z;
    memset(&z, 0, sizeof(z));
    if (inflateInit2(&z, raw ? -MAX_WBITS : MAX_WBITS) != Z_OK)
        return false;
    std::vector<unsigned char> in(CHUNK);
    std::vector<unsigned char> buffer(CHUNK);
    uint64_t at = offset;
    uint64_t produced = 0;
    uint32_t sum = crc32(0L, Z_NULL, 0);
    bool whole = false;
    while (true) {
        if (z.avail_in == 0) {
            const size_t got = r.read(at, in.data(), CHUNK);
            if (got == 0)
                break;
            at += got;
            z.next_in = in.data();
            z.avail_in = (uInt)got;
        }
        z.next_out = buffer.data();
        z.avail_out = CHUNK;
        const int res = inflate(&z, Z_NO_FLUSH);
        const size_t made = CHUNK - z.avail_out;
        produced += made;
        sum = crc32(sum, buffer.data(), (uInt)made);
        if (out != nullptr) {
            if (produced > cap)
                break;
            out->insert(out->end(), buffer.begin(), buffer.begin() + made);
        }
        if (res == Z_STREAM_END) {
            whole = true;
            break;
        }
        if (res != Z_OK && res != Z_BUF_ERROR)
            break;
    }
    if (in_length != nullptr)
        *in_length = at - offset - z.avail_in;
    if (out_length != nullptr)
        *out_length = produced;
    if (crc != nullptr)
        *crc = sum;
    inflateEnd(&z);
    return whole;
}

// ---------------------------------------------------------------------------------------
// JPEG: no text in the entropy-coded data
// ---------------------------------------------------------------------------------------
// The bytes of one 512-byte block of the copy that lie in entropy-coded data read as text:
// ASCII letters and white space or UTF-8 sequences (cut at the block's edges), zeros
// allowed after them, at least 16 text bytes in at least 64 bytes of such data. Coded data
// is close to random: 64 such bytes in a row come from another file.
bool reads_as_text(const std::vector<unsigned char> &b) {
    if (b.size() < 64)
        return false;
    size_t i = 0;
    size_t text = 0;
    while (i < b.size() && i < 3 && (b[i] & 0xC0) == 0x80)
        i++, text++;
    while (i < b.size()) {
        const unsigned char c = b[i];
        if (c == 0) {
            i++;
            continue;
        }
        if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F)) {
            i++, text++;
            continue;
        }
        size_t follow = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 9;
        if (follow == 9)
            return false;
        size_t k = 1;
        for (; k <= follow && i + k < b.size(); k++)
            if ((b[i + k] & 0xC0) != 0x80)
                return false;
        i += k;
        text += k;
    }
    return text >= 16;
}

// Walks the segments and scans from the start of image to its end; the copy must end with
// the end-of-image marker and hold no block of coded data that reads as text.
bool jpeg_whole(copy_reader &r, const char **why) {
    uint64_t p = 2;
    std::vector<unsigned char> coded; // the coded bytes of the current block
    uint64_t coded_block = 0;
    auto note = [&](const uint64_t at, const int c) {
        if (at / BLOCK != coded_block) {
            if (reads_as_text(coded))
                return false;
            coded.clear();
            coded_block = at / BLOCK;
        }
        coded.push_back((unsigned char)c);
        return true;
    };
    while (true) {
        if (r.byte(p) != 0xFF) {
            *why = "a segment does not start with a marker";
            return false;
        }
        int m = r.byte(p + 1);
        while (m == 0xFF) {
            p++;
            m = r.byte(p + 1);
        }
        if (m < 0)
            break;
        if (m == 0xD9) {
            if (p + 2 != r.size) {
                *why = "the end of the picture is not the end of the file";
                return false;
            }
            if (reads_as_text(coded)) {
                *why = "a block of its coded data reads as text";
                return false;
            }
            return true;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            p += 2;
            continue;
        }
        const int hi = r.byte(p + 2);
        const int lo = r.byte(p + 3);
        if (hi < 0 || lo < 0)
            break;
        p += 2 + (uint64_t)(hi << 8 | lo);
        if (m != 0xDA)
            continue;
        // The coded data after a scan's header: FF only before 00 (stuffing), a restart
        // marker or the marker that ends the scan.
        while (true) {
            const int c = r.byte(p);
            if (c < 0)
                break;
            if (c == 0xFF) {
                const int next = r.byte(p + 1);
                if (next != 0 && !(next >= 0xD0 && next <= 0xD7))
                    break;
                if (!note(p, c) || !note(p + 1, next)) {
                    *why = "a block of its coded data reads as text";
                    return false;
                }
                p += 2;
                continue;
            }
            if (!note(p, c)) {
                *why = "a block of its coded data reads as text";
                return false;
            }
            p++;
        }
    }
    *why = r.stopped ? "stopped" : "it ends inside a segment";
    return false;
}

// ---------------------------------------------------------------------------------------
// PNG: every chunk's CRC
// ---------------------------------------------------------------------------------------
bool png_whole(copy_reader &r, const char **why) {
    uint64_t p = 8;
    std::vector<unsigned char> buffer(CHUNK);
    while (true) {
        unsigned char head[8];
        if (r.read(p, head, 8) != 8)
            break;
        const uint64_t length = fs_be32(head, 0);
        uint32_t sum = crc32(0L, head + 4, 4);
        uint64_t at = p + 8;
        const uint64_t end = at + length;
        if (end + 4 > r.size)
            break;
        while (at < end) {
            const size_t want = end - at < CHUNK ? (size_t)(end - at) : CHUNK;
            const size_t got = r.read(at, buffer.data(), want);
            if (got != want) {
                *why = r.stopped ? "stopped" : "a chunk runs past the end";
                return false;
            }
            sum = crc32(sum, buffer.data(), (uInt)got);
            at += got;
        }
        unsigned char stored[4];
        if (r.read(end, stored, 4) != 4)
            break;
        if (sum != fs_be32(stored, 0)) {
            *why = "a chunk's CRC does not match";
            return false;
        }
        p = end + 4;
        if (memcmp(head + 4, "IEND", 4) == 0) {
            if (p == r.size)
                return true;
            *why = "its end chunk is not the end of the file";
            return false;
        }
    }
    *why = r.stopped ? "stopped" : "a chunk runs past the end";
    return false;
}

// ---------------------------------------------------------------------------------------
// ZIP: every member's CRC
// ---------------------------------------------------------------------------------------

bool zip_whole(copy_reader &r, const char **why) {
    // The end of the central directory: within the last 64 KiB and 22 bytes.
    const uint64_t tail_length = r.size < 65557 ? r.size : 65557;
    std::vector<unsigned char> tail(tail_length);
    if (r.read(r.size - tail_length, tail.data(), tail_length) != tail_length) {
        *why = "stopped";
        return false;
    }
    int64_t end = -1;
    for (int64_t i = (int64_t)tail_length - 22; i >= 0; i--)
        if (fs_le32(tail.data(), i) == 0x06054B50) {
            end = i;
            break;
        }
    if (end < 0) {
        *why = "no end of its central directory";
        return false;
    }
    uint64_t entries = fs_le16(tail.data(), end + 10);
    uint64_t directory = fs_le32(tail.data(), end + 16);
    const uint64_t end_at = r.size - tail_length + (uint64_t)end;
    if (entries == 0xFFFF || directory == 0xFFFFFFFF) {
        unsigned char locator[20];
        unsigned char record[56];
        if (end_at < 20 || r.read(end_at - 20, locator, 20) != 20 || fs_le32(locator, 0) != 0x07064B50 ||
            r.read(fs_le64(locator, 8), record, 56) != 56 || fs_le32(record, 0) != 0x06064B50) {
            *why = "no zip64 end of its central directory";
            return false;
        }
        entries = fs_le64(record, 32);
        directory = fs_le64(record, 48);
    }
    if (entries == 0) {
        *why = "no member";
        return false;
    }
    uint64_t p = directory;
    std::vector<unsigned char> buffer(CHUNK);
    for (uint64_t n = 0; n < entries; n++) {
        unsigned char c[46];
        if (r.read(p, c, 46) != 46 || fs_le32(c, 0) != 0x02014B50) {
            *why = r.stopped ? "stopped" : "its central directory is cut";
            return false;
        }
        const uint32_t flags = fs_le16(c, 8);
        const uint32_t method = fs_le16(c, 10);
        const uint32_t crc = fs_le32(c, 16);
        uint64_t packed = fs_le32(c, 20);
        uint64_t plain = fs_le32(c, 24);
        const uint32_t name_length = fs_le16(c, 28);
        const uint32_t extra_length = fs_le16(c, 30);
        uint64_t local = fs_le32(c, 42);
        std::vector<unsigned char> extra(extra_length);
        if (r.read(p + 46 + name_length, extra.data(), extra_length) != extra_length) {
            *why = "its central directory is cut";
            return false;
        }
        for (size_t x = 0; x + 4 <= extra.size();) {
            const uint32_t tag = fs_le16(extra.data(), x);
            const uint32_t length = fs_le16(extra.data(), x + 2);
            if (x + 4 + length > extra.size())
                break;
            if (tag == 1) {
                size_t q = x + 4;
                if (plain == 0xFFFFFFFF && q + 8 <= x + 4 + length)
                    plain = fs_le64(extra.data(), q), q += 8;
                if (packed == 0xFFFFFFFF && q + 8 <= x + 4 + length)
                    packed = fs_le64(extra.data(), q), q += 8;
                if (local == 0xFFFFFFFF && q + 8 <= x + 4 + length)
                    local = fs_le64(extra.data(), q);
            }
            x += 4 + length;
        }
        p += 46 + name_length + extra_length + fs_le16(c, 32);
        if ((flags & 1) != 0 || (method != 0 && method != 8)) {
            *why = "a member is encrypted or packed by a method without a check here";
            return false;
        }
        unsigned char h[30];
        if (r.read(local, h, 30) != 30 || fs_le32(h, 0) != 0x04034B50) {
            *why = "a member's local header is not where its central directory says";
            return false;
        }
        const uint64_t data = local + 30 + fs_le16(h, 26) + fs_le16(h, 28);
        uint32_t sum = crc32(0L, Z_NULL, 0);
        uint64_t made = 0;
        uint64_t used = 0;
        if (method == 8) {
            if (!inflate_at(r, data, true, nullptr, 0, &used, &made, &sum)) {
                *why = r.stopped ? "stopped" : "a member does not inflate";
                return false;
            }
        } else {
            for (uint64_t at = data; at < data + packed;) {
                const size_t want = data + packed - at < CHUNK ? (size_t)(data + packed - at) : CHUNK;
                const size_t got = r.read(at, buffer.data(), want);
                if (got != want) {
                    *why = r.stopped ? "stopped" : "a member runs past the end";
                    return false;
                }
                sum = crc32(sum, buffer.data(), (uInt)got);
                at += got;
            }
            used = made = packed;
        }
        if (sum != crc || made != plain || used != packed) {
            *why = "a member's CRC or size does not match";
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// PDF: the objects the cross-reference sections list, and their Flate streams
// ---------------------------------------------------------------------------------------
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

bool pdf_flate_first(const std::string &dict) {
    size_t v = pdf_key(dict, "/Filter");
    if (v == std::string::npos)
        return false;
    if (v < dict.size() && dict[v] == '[') {
        v++;
        while (v < dict.size() && pdf_space((unsigned char)dict[v]))
            v++;
    }
    return dict.compare(v, 12, "/FlateDecode") == 0 &&
           pdf_delimiter(v + 12 < dict.size() ? (unsigned char)dict[v + 12] : -1);
}

// An object's dictionary up to its "stream" keyword, and where the stream's data starts
// (0 for an object without a stream).
bool pdf_stream_of(copy_reader &r, const uint64_t after_obj, std::string &dict, uint64_t &data) {
    const std::string s = pdf_text(r, after_obj, CHUNK);
    const size_t endobj = s.find("endobj");
    size_t k = s.find("stream");
    while (k != std::string::npos && k >= 3 && s.compare(k - 3, 3, "end") == 0)
        k = s.find("stream", k + 1);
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

// Undoes the PNG predictors of a cross-reference stream (rows of columns bytes, one byte
// per sample); false for a predictor it does not know.
bool pdf_unpredict(std::vector<unsigned char> &bytes, const uint64_t predictor, const uint64_t columns) {
    if (predictor < 10)
        return predictor <= 1;
    if (columns == 0 || columns >= bytes.size())
        return false;
    const size_t row = (size_t)columns + 1;
    if (bytes.size() % row != 0)
        return false;
    std::vector<unsigned char> out;
    std::vector<unsigned char> previous(columns, 0);
    for (size_t at = 0; at < bytes.size(); at += row) {
        const unsigned char type = bytes[at];
        std::vector<unsigned char> line(bytes.begin() + at + 1, bytes.begin() + at + row);
        for (size_t i = 0; i < columns; i++) {
            const int a = i > 0 ? line[i - 1] : 0;
            const int b = previous[i];
            const int c = i > 0 ? previous[i - 1] : 0;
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
            } else if (type != 0)
                return false;
            line[i] = (unsigned char)(line[i] + add);
        }
        out.insert(out.end(), line.begin(), line.end());
        previous = line;
    }
    bytes.swap(out);
    return true;
}

struct pdf_listed {
    uint64_t number;
    uint64_t generation;
    uint64_t offset;
};

// One classic table at p (after "xref"): its entries in use, and the trailer's links.
bool pdf_table(copy_reader &r, uint64_t p, std::vector<pdf_listed> &listed,
               std::vector<uint64_t> &next) {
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
            return false;
        pdf_skip_space(r, p);
        if (!pdf_number(r, p, count) || count > r.size / 18)
            return false;
        for (uint64_t i = 0; i < count; i++) {
            uint64_t offset, generation;
            pdf_skip_space(r, p);
            if (!pdf_number(r, p, offset))
                return false;
            pdf_skip_space(r, p);
            if (!pdf_number(r, p, generation))
                return false;
            pdf_skip_space(r, p);
            const int kind = r.byte(p++);
            if (kind == 'n')
                listed.push_back({first + i, generation, offset});
            else if (kind != 'f')
                return false;
        }
    }
}

// A cross-reference stream at its object's offset: its entries in use and its links.
bool pdf_xref_stream(copy_reader &r, const uint64_t offset, std::vector<pdf_listed> &listed,
                     std::vector<uint64_t> &next) {
    uint64_t number, generation, p, data;
    std::string dict;
    if (!pdf_object_at(r, offset, number, generation, p) || !pdf_stream_of(r, p, dict, data) ||
        data == 0 || pdf_key(dict, "/XRef") == std::string::npos)
        return false;
    const std::vector<uint64_t> w = pdf_key_numbers(dict, "/W");
    uint64_t size = 0;
    if (w.size() != 3 || w[0] > 8 || w[1] > 8 || w[2] > 8 || !pdf_key_number(dict, "/Size", size))
        return false;
    std::vector<uint64_t> index = pdf_key_numbers(dict, "/Index");
    if (index.empty())
        index = {0, size};
    std::vector<unsigned char> bytes;
    if (pdf_key(dict, "/Filter") != std::string::npos) {
        if (!pdf_flate_first(dict) || !inflate_at(r, data, false, &bytes, 64u << 20, nullptr, nullptr, nullptr))
            return false;
        uint64_t predictor = 1, columns = 1;
        pdf_key_number(dict, "/Predictor", predictor);
        pdf_key_number(dict, "/Columns", columns);
        if (!pdf_unpredict(bytes, predictor, columns))
            return false;
    } else {
        uint64_t length = 0;
        if (!pdf_key_number(dict, "/Length", length) || length > (64u << 20))
            return false;
        bytes.resize(length);
        if (r.read(data, bytes.data(), length) != length)
            return false;
    }
    const size_t row = (size_t)(w[0] + w[1] + w[2]);
    size_t at = 0;
    auto field = [&](const uint64_t width) {
        uint64_t v = 0;
        for (uint64_t i = 0; i < width; i++)
            v = v << 8 | bytes[at++];
        return v;
    };
    for (size_t s = 0; s + 1 < index.size(); s += 2)
        for (uint64_t i = 0; i < index[s + 1]; i++) {
            if (row == 0 || at + row > bytes.size())
                return false;
            const uint64_t type = w[0] == 0 ? 1 : field(w[0]);
            const uint64_t second = field(w[1]);
            const uint64_t third = field(w[2]);
            if (type == 1)
                listed.push_back({index[s] + i, third, second});
        }
    uint64_t link;
    if (pdf_key_number(dict, "/Prev", link))
        next.push_back(link);
    return true;
}

// A stream's /Length, given or as the number that its object holds.
bool pdf_stream_length(copy_reader &r, const std::string &dict,
                       const std::map<uint64_t, uint64_t> &where, uint64_t &length) {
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
    const auto at = where.find(length);
    uint64_t number, generation, p;
    if (at == where.end() || !pdf_object_at(r, at->second, number, generation, p))
        return false;
    pdf_skip_space(r, p);
    return pdf_number(r, p, length);
}

bool pdf_whole(copy_reader &r, const char **why) {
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
    std::vector<pdf_listed> listed;
    std::vector<uint64_t> sections = {first};
    std::set<uint64_t> seen;
    while (!sections.empty()) {
        const uint64_t at = sections.back();
        sections.pop_back();
        if (!seen.insert(at).second)
            continue;
        if (seen.size() > 256) {
            *why = "too many cross-reference sections";
            return false;
        }
        uint64_t q = at;
        pdf_skip_space(r, q);
        const bool ok = pdf_match(r, q, "xref") ? pdf_table(r, q + 4, listed, sections)
                                                : pdf_xref_stream(r, q, listed, sections);
        if (!ok) {
            *why = r.stopped ? "stopped" : "a cross-reference section cannot be read";
            return false;
        }
    }
    if (listed.empty()) {
        *why = "no object listed";
        return false;
    }
    std::map<uint64_t, uint64_t> where; // object number -> offset, for indirect lengths
    for (const pdf_listed &o : listed)
        where[o.number] = o.offset;
    std::set<uint64_t> streams_checked;
    for (const pdf_listed &o : listed) {
        uint64_t number, generation, after;
        if (!pdf_object_at(r, o.offset, number, generation, after) || number != o.number ||
            generation != o.generation) {
            *why = r.stopped ? "stopped" : "an object does not begin at its listed offset";
            return false;
        }
        if (!streams_checked.insert(o.offset).second)
            continue;
        std::string dict;
        uint64_t data;
        pdf_stream_of(r, after, dict, data);
        if (data != 0 && pdf_flate_first(dict) &&
            !inflate_at(r, data, false, nullptr, 0, nullptr, nullptr, nullptr)) {
            *why = r.stopped ? "stopped" : "a Flate stream does not inflate whole";
            return false;
        }
        // Any other stream ends where its length says.
        uint64_t length;
        if (data != 0 && !pdf_flate_first(dict) && pdf_stream_length(r, dict, where, length)) {
            uint64_t end = data + length;
            pdf_skip_space(r, end);
            if (!pdf_match(r, end, "endstream")) {
                *why = r.stopped ? "stopped" : "a stream does not end where its length says";
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// The formats that can vouch for a whole candidate
// ---------------------------------------------------------------------------------------
typedef bool (*whole_check_fn)(copy_reader &r, const char **why);

struct vouching {
    file_check_fn_t file_check; // the format's own, as its header or data check set it
    whole_check_fn whole;
};

const vouching VOUCHING[] = {
    {&file_check_jpg, &jpeg_whole},
    {&file_check_png, &png_whole},
    {&file_check_zip, &zip_whole},
    {&file_check_pdf, &pdf_whole},
    {&file_check_pdf_and_size, &pdf_whole},
};

whole_check_fn whole_check_for(const file_check_fn_t check) {
    for (const vouching &v : VOUCHING)
        if (v.file_check == check)
            return v.whole;
    return nullptr;
}

// The formats a search takes when the user chose none, as rows of their own (the user's
// choice in list_file_enable stays as it is).
std::vector<file_enable_t> default_formats() {
    std::vector<file_enable_t> rows;
    for (const file_enable_t *row = list_file_enable; row->file_hint != nullptr; row++)
        rows.push_back({row->file_hint, row->file_hint->enable_by_default});
    rows.push_back({nullptr, 0});
    return rows;
}

// ---------------------------------------------------------------------------------------
// The two reads of the source
// ---------------------------------------------------------------------------------------
struct head_read {
    std::vector<unsigned char> bytes;
    uint64_t length;
};

bool to_head(void *context, const char *data, const uint32_t length) {
    head_read *h = (head_read *)context;
    const uint64_t room = HEAD - h->length;
    const uint64_t n = length < room ? length : room;
    memcpy(h->bytes.data() + h->length, data, (size_t)n);
    h->length += n;
    return h->length < HEAD;
}

// The copy as it streams in, the data check following it block by block.
struct streamed_copy {
    FILE *stream;
    file_recovery_t *fr;
    uint64_t size;
    uint64_t max_filesize;
    std::vector<unsigned char> blocks; // the previous block, then the one being filled
    uint32_t fill;
    uint64_t given;
    bool data_done;  // the data check ended the file at the candidate's end
    const char *why; // set once the copy is refused
    int error;       // of a write that failed
};

bool copy_block(streamed_copy &c) {
    file_recovery_t *fr = c.fr;
    if (stop_requested()) {
        c.why = "stopped";
        return false;
    }
    if (fr->data_check != nullptr && !c.data_done) {
        const data_check_t res = fr->data_check(c.blocks.data(), 2 * BLOCK, fr);
        fr->file_size += BLOCK;
        if (res == DC_ERROR) {
            c.why = "its data check refuses a block";
            return false;
        }
        if (res == DC_STOP) {
            if (fr->file_size < c.size) {
                c.why = "its data check ends it short of its size";
                return false;
            }
            c.data_done = true;
        }
    } else {
        fr->file_size += BLOCK;
    }
    if (at_max_filesize(c.max_filesize, fr->file_size) && fr->file_size < c.size) {
        c.why = "it is larger than its format's largest size";
        return false;
    }
    errno = 0;
    if (fwrite(c.blocks.data() + BLOCK, 1, c.fill, c.stream) != c.fill) {
        c.error = errno != 0 ? errno : EIO;
        c.why = "no room";
        return false;
    }
    memcpy(c.blocks.data(), c.blocks.data() + BLOCK, BLOCK);
    memset(c.blocks.data() + BLOCK, 0, BLOCK);
    c.fill = 0;
    return true;
}

bool to_copy(void *context, const char *data, const uint32_t length) {
    streamed_copy *c = (streamed_copy *)context;
    uint32_t done = 0;
    while (done < length) {
        if (c->given >= c->size) {
            c->why = "the source gives more than its size";
            return false;
        }
        uint32_t n = BLOCK - c->fill;
        if (n > length - done)
            n = length - done;
        if (n > c->size - c->given)
            n = (uint32_t)(c->size - c->given);
        memcpy(c->blocks.data() + BLOCK + c->fill, data + done, n);
        c->fill += n;
        c->given += n;
        done += n;
        if ((c->fill == BLOCK || c->given == c->size) && !copy_block(*c))
            return false;
    }
    return true;
}

void log_no_room(const int error) {
    log_error("guess: the temporary folder %s cannot hold the copy of a guessed file: %s\n",
              temporary_folder(), strerror(error));
}

// The judgement once the signature index is built.
bool judge(const uint64_t size, candidate_source source, void *source_context) {
    head_read head = {std::vector<unsigned char>(HEAD, 0), 0};
    source(source_context, to_head, &head);
    if (head.length < (size < HEAD ? size : HEAD))
        return false;
    file_recovery_t none;
    file_recovery_t fr;
    none.blocksize = BLOCK;
    fr.blocksize = BLOCK;
    reset_file_recovery(&none);
    reset_file_recovery(&fr);
    fr.location.start = 0;
    const file_check_t *hit = header_check_lookup(head.bytes.data(), HEAD, 0, &none, &fr);
    if (hit == nullptr || hit->file_stat == nullptr || hit->file_stat->file_hint == nullptr)
        return false;
    const file_hint_t *hint = hit->file_stat->file_hint;
    fr.file_stat = hit->file_stat;
    const char *extension = fr.extension != nullptr ? fr.extension : hint->extension;
    if (hint->recover != 1 || fr.file_check == nullptr || whole_check_for(fr.file_check) == nullptr) {
        log_info("guess: %s has no check of the whole file\n", extension);
        return false;
    }
    if (at_max_filesize(hint->max_filesize, size) && size > hint->max_filesize) {
        log_info("guess: %s of %llu bytes is larger than its format's largest size\n", extension,
                 (unsigned long long)size);
        return false;
    }
    streamed_copy c = {vtmv_tmpfile(), &fr, size, hint->max_filesize,
                       std::vector<unsigned char>(2 * BLOCK, 0), 0, 0, false, nullptr, 0};
    if (c.stream == nullptr) {
        log_no_room(errno != 0 ? errno : EIO);
        return false;
    }
    snprintf(fr.filename, sizeof(fr.filename), "guess.%s", extension);
    fr.handle = c.stream;
    const bool read = source(source_context, to_copy, &c);
    if (c.why == nullptr && (!read || c.given != size))
        c.why = "its clusters cannot all be read";
    if (c.why == nullptr && fflush(c.stream) != 0) {
        c.error = errno != 0 ? errno : EIO;
        c.why = "no room";
    }
    bool accepted = false;
    if (c.why != nullptr) {
        if (c.error != 0)
            log_no_room(c.error);
        else
            log_info("guess: %s refused after %llu of %llu bytes: %s\n", extension,
                     (unsigned long long)c.given, (unsigned long long)size, c.why);
    } else {
        // Never more than the candidate: its size is what is asked about.
        if (fr.file_size > size)
            fr.file_size = size;
        fr.file_check(&fr);
        if (fr.file_size > size || (fr.file_size > 0 && fr.file_size < fr.min_filesize))
            fr.file_size = 0;
        const whole_check_fn whole = whole_check_for(fr.file_check);
        const char *why = "its check changed to one that cannot vouch for the whole file";
        if (fr.file_size == size && whole != nullptr) {
            copy_reader r(c.stream, size);
            accepted = whole(r, &why);
            if (!accepted && r.stopped)
                why = "stopped";
        }
        if (fr.file_size != size)
            log_info("guess: %s of %llu bytes, the file check keeps %llu\n", extension,
                     (unsigned long long)size, (unsigned long long)fr.file_size);
        else if (!accepted)
            log_info("guess: %s of %llu bytes refused: %s\n", extension, (unsigned long long)size,
                     why);
    }
    fclose(c.stream);
    return accepted;
}

} // namespace

bool carve_candidate_accepts(void *, const uint64_t size, candidate_source source,
                             void *source_context) {
    if (size == 0 || !mv_list_empty(&file_check_list.list) || stop_requested())
        return false;
    std::vector<file_enable_t> rows = default_formats();
    file_stat_t *stats = init_file_stats(rows.data());
    header_ignored(nullptr);
    const bool accepted = judge(size, source, source_context);
    header_ignored(nullptr);
    free_header_check();
    free(stats);
    return accepted;
}

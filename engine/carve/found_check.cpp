// found_check.cpp - written found files handed back to the candidate check.
#include "carve/found_check.h"

#include <cstdio>
#include <cstring>

#include "carve/candidate_check.h"
#include "carve/filegen.h"
#include "core/velto_session.h"
#include "winapi.h"

namespace {

// What the candidate check's first read takes of a file (its signature lookup).
const uint32_t FOUND_HEAD = 65536;
const uint32_t FOUND_PIECE = 262144;
// A run of checks: at most this many files, or files of this many bytes together.
const size_t FOUND_RUN_FILES = 32;
const uint64_t FOUND_RUN_BYTES = 256ull << 20;

// The first bytes of the formats with a whole-file check, as their recognisers take them.
struct found_start {
    const char *bytes;
    size_t length;
};

const found_start FOUND_STARTS[] = {
    {"\xFF\xD8\xFF", 3},      // JPEG
    {"\x89PNG\r\n\x1A\n", 8}, // PNG
    {"PK\x03\x04", 4},        // ZIP and the formats built on it
    {"PK00PK\x03\x04", 8},    // a ZIP that a spanning mark begins
    {"%PDF-", 5},             // PDF
};

bool found_starts_checked(const std::vector<char> &head) {
    for (const found_start &s : FOUND_STARTS)
        if (head.size() >= s.length && memcmp(head.data(), s.bytes, s.length) == 0)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------
// What the check cannot vouch for
// ---------------------------------------------------------------------------------------
// The candidate check answers no both for a file it finds broken and for one whose format
// it cannot read to the end: a JPEG that holds further pictures (its check becomes the
// multi-picture one), a ZIP member that is encrypted or packed by a method other than
// storing or deflating, a PDF stream of more than 512 bytes that is neither deflated nor a
// JPEG (an XMP packet, a picture in another coding, an uncompressed page). Whole files of
// those kinds are common, so a refused file is looked at for them here, and one that holds
// any is not named: the check said nothing of it.

// The bytes of f at offset, as many as there are up to n.
std::string found_bytes(FILE *f, const uint64_t offset, const size_t n) {
    std::string out(n, '\0');
    if (fseeko(f, (off_t)offset, SEEK_SET) != 0)
        return std::string();
    out.resize(fread(&out[0], 1, n, f));
    return out;
}

uint32_t found_le(const std::string &b, const size_t at, const int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | (unsigned char)b[at + i];
    return v;
}

// A multi-picture segment (APP2 "MPF") among the segments before the first scan.
bool jpeg_holds_pictures(FILE *f, const uint64_t size) {
    uint64_t at = 2;
    while (at + 8 <= size) {
        const std::string seg = found_bytes(f, at, 8);
        if (seg.size() < 8 || (unsigned char)seg[0] != 0xFF)
            return false;
        const unsigned char marker = (unsigned char)seg[1];
        if (marker == 0xFF) {
            at++;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return false;
        if (marker == 0xE2 && seg.compare(4, 4, std::string("MPF\0", 4)) == 0)
            return true;
        at += 2 + ((unsigned)(unsigned char)seg[2] << 8 | (unsigned char)seg[3]);
    }
    return false;
}

// A member of the central directory that is encrypted or packed by another method.
bool zip_holds_unread_members(FILE *f, const uint64_t size) {
    const uint64_t tail_length = size < 65558 ? size : 65558;
    const std::string tail = found_bytes(f, size - tail_length, (size_t)tail_length);
    const size_t end = tail.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > tail.size())
        return false;
    uint64_t directory = found_le(tail, end + 16, 4), length = found_le(tail, end + 12, 4);
    if (directory == 0xFFFFFFFFu || length == 0xFFFFFFFFu) {
        // Where the zip64 end of the directory is: its locator comes just before.
        if (end < 20 || tail.compare(end - 20, 4, std::string("PK\x06\x07", 4)) != 0)
            return false;
        const uint64_t at = found_le(tail, end - 20 + 8, 4) |
                            (uint64_t)found_le(tail, end - 20 + 12, 4) << 32;
        const std::string z = found_bytes(f, at, 56);
        if (z.size() < 56 || z.compare(0, 4, std::string("PK\x06\x06", 4)) != 0)
            return false;
        length = found_le(z, 40, 4) | (uint64_t)found_le(z, 44, 4) << 32;
        directory = found_le(z, 48, 4) | (uint64_t)found_le(z, 52, 4) << 32;
    }
    if (directory >= size || length > size - directory || length > (64ull << 20))
        return false;
    const std::string d = found_bytes(f, directory, (size_t)length);
    for (size_t p = 0; p + 46 <= d.size() && d.compare(p, 4, std::string("PK\x01\x02", 4)) == 0;) {
        const uint32_t flags = found_le(d, p + 8, 2), method = found_le(d, p + 10, 2);
        if ((flags & 1) != 0 || (method != 0 && method != 8))
            return true;
        p += 46 + found_le(d, p + 28, 2) + found_le(d, p + 30, 2) + found_le(d, p + 32, 2);
    }
    return false;
}

// A stream of more than 512 bytes whose first filter is neither FlateDecode nor DCTDecode.
bool pdf_holds_unread_streams(FILE *f, const uint64_t size) {
    if (size > (256ull << 20))
        return false;
    const std::string pdf = found_bytes(f, 0, (size_t)size);
    for (size_t at = pdf.find("stream"); at != std::string::npos; at = pdf.find("stream", at + 6)) {
        if (at >= 3 && pdf.compare(at - 3, 3, "end") == 0)
            continue;
        size_t data = at + 6;
        if (data < pdf.size() && pdf[data] == '\r')
            data++;
        if (data >= pdf.size() || pdf[data] != '\n')
            continue;
        data++;
        const size_t ends = pdf.find("endstream", data);
        if (ends == std::string::npos || ends - data <= 512 + 2)
            continue;
        // Its dictionary: from the "<<" that opens the object's, at most 64 KiB back.
        const size_t from = at > 65536 ? at - 65536 : 0;
        const size_t obj = pdf.rfind(" obj", at);
        const std::string dict =
            pdf.substr(obj != std::string::npos && obj >= from ? obj : from,
                       at - (obj != std::string::npos && obj >= from ? obj : from));
        const size_t filter = dict.find("/Filter");
        if (filter == std::string::npos)
            return true;
        size_t name = dict.find('/', filter + 7);
        if (name == std::string::npos)
            return true;
        name++;
        const bool read = dict.compare(name, 11, "FlateDecode") == 0 ||
                          dict.compare(name, 9, "DCTDecode") == 0;
        if (!read)
            return true;
    }
    return false;
}

bool unvouched(FILE *f, const std::vector<char> &head, const uint64_t size) {
    if (head.size() >= 3 && memcmp(head.data(), "\xFF\xD8\xFF", 3) == 0)
        return jpeg_holds_pictures(f, size);
    if (head.size() >= 4 && (memcmp(head.data(), "PK\x03\x04", 4) == 0 ||
                             memcmp(head.data(), "PK00", 4) == 0))
        return zip_holds_unread_members(f, size);
    if (head.size() >= 5 && memcmp(head.data(), "%PDF-", 5) == 0)
        return pdf_holds_unread_streams(f, size);
    return false;
}

bool stop_asked() {
    return global_vaz_velto_session != nullptr &&
           check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP) != 0;
}

} // namespace

// A written file as the check's source: its first bytes are read once when it is taken
// and handed out again from memory, so that the check's two reads (the lookup's, then the
// copy's) read the file once.
struct found_check_run::waiting {
    std::string path;
    uint64_t size;
    FILE *f;
    std::vector<char> head;
    bool unreadable = false; // a read of the file failed or ended before its size

    ~waiting() {
        if (f != nullptr)
            fclose(f);
    }

    static bool give(void *context, file_piece_sink sink, void *sink_context) {
        waiting *w = static_cast<waiting *>(context);
        if (!sink(sink_context, w->head.data(), (uint32_t)w->head.size()))
            return false;
        uint64_t at = w->head.size();
        if (at >= w->size)
            return true;
        if (fseeko(w->f, (off_t)at, SEEK_SET) != 0) {
            w->unreadable = true;
            return false;
        }
        std::vector<char> piece(FOUND_PIECE);
        while (at < w->size) {
            const size_t want = w->size - at < FOUND_PIECE ? (size_t)(w->size - at) : FOUND_PIECE;
            const size_t got = fread(piece.data(), 1, want, w->f);
            if (got == 0) {
                w->unreadable = true;
                return false;
            }
            at += got;
            if (!sink(sink_context, piece.data(), (uint32_t)got))
                return false;
        }
        return true;
    }
};

// The check refuses everything while another holds the recognisers' index (a search): the
// run then judges nothing.
found_check_run::found_check_run() : checking_(mv_list_empty(&file_check_list.list)) {
    if (checking_)
        carve_candidate_batch(nullptr, true);
}

found_check_run::~found_check_run() {
    files_.clear();
    if (checking_)
        carve_candidate_batch(nullptr, false);
}

std::vector<found_refusal> found_check_run::add(const std::string &path, const uint64_t size) {
    if (!checking_ || size == 0)
        return {};
    std::unique_ptr<waiting> w(new waiting{path, size, vtmv_fopen(path.c_str(), "rb"), {}});
    if (w->f == nullptr)
        return {};
    w->head.resize(size < FOUND_HEAD ? (size_t)size : FOUND_HEAD);
    if (fread(w->head.data(), 1, w->head.size(), w->f) != w->head.size() ||
        !found_starts_checked(w->head))
        return {};
    files_.push_back(std::move(w));
    bytes_ += size;
    if (files_.size() < FOUND_RUN_FILES && bytes_ < FOUND_RUN_BYTES)
        return {};
    return finish();
}

std::vector<found_refusal> found_check_run::finish() {
    const size_t n = files_.size();
    std::vector<uint64_t> sizes(n);
    std::vector<candidate_source> sources(n, &waiting::give);
    std::vector<void *> contexts(n);
    for (size_t i = 0; i < n; i++) {
        sizes[i] = files_[i]->size;
        contexts[i] = files_[i].get();
    }
    std::unique_ptr<bool[]> accepted(new bool[n > 0 ? n : 1]);
    if (n > 0)
        carve_candidate_accepts_many(nullptr, n, sizes.data(), sources.data(), contexts.data(),
                                     accepted.get());
    std::vector<found_refusal> refused;
    // A stop request refuses every check it cuts short: nothing is said of them.
    if (!stop_asked())
        for (size_t i = 0; i < n; i++)
            if (!accepted[i] && !files_[i]->unreadable &&
                !unvouched(files_[i]->f, files_[i]->head, files_[i]->size))
                refused.push_back({files_[i]->path, files_[i]->size, std::string()});
    files_.clear();
    bytes_ = 0;
    return refused;
}

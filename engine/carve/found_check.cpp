// found_check.cpp - a written found file handed back to the candidate check.
#include "carve/found_check.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "carve/candidate_check.h"
#include "core/velto_session.h"
#include "winapi.h"

namespace {

// What the candidate check's first read takes of a file (its signature lookup).
const uint32_t FOUND_HEAD = 65536;
const uint32_t FOUND_PIECE = 262144;

// The first bytes of the formats with a whole-file check, as their recognisers take them.
struct found_start {
    const char *bytes;
    size_t length;
};

const found_start FOUND_STARTS[] = {
    {"\xFF\xD8\xFF", 3},                      // JPEG
    {"\x89PNG\r\n\x1A\n", 8},                 // PNG
    {"PK\x03\x04", 4},                        // ZIP and the formats built on it
    {"PK00PK\x03\x04", 8},                    // a ZIP that a spanning mark begins
    {"%PDF-", 5},                             // PDF
};

bool found_starts_checked(const std::vector<char> &head) {
    for (const found_start &s : FOUND_STARTS)
        if (head.size() >= s.length && memcmp(head.data(), s.bytes, s.length) == 0)
            return true;
    return false;
}

// The written file as the check's source: its first bytes are read once when it is opened
// and handed out again from memory, so that the check's two reads (the lookup's, then the
// copy's) read the file once.
struct written_file {
    FILE *f;
    uint64_t size;
    std::vector<char> head;
    bool unreadable; // a read of the file failed or ended before its size
};

bool give_written(void *context, file_piece_sink sink, void *sink_context) {
    written_file *w = static_cast<written_file *>(context);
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

bool stop_asked() {
    return global_vaz_velto_session != nullptr &&
           check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP) != 0;
}

} // namespace

bool found_file_refused(const char *path, const uint64_t size, std::string *why) {
    if (why != nullptr)
        why->clear();
    if (path == nullptr || size == 0)
        return false;
    written_file w = {vtmv_fopen(path, "rb"), size, {}, false};
    if (w.f == nullptr)
        return false;
    w.head.resize(size < FOUND_HEAD ? (size_t)size : FOUND_HEAD);
    const bool read = fread(w.head.data(), 1, w.head.size(), w.f) == w.head.size();
    bool refused = false;
    if (read && found_starts_checked(w.head))
        refused = !carve_candidate_accepts(nullptr, size, give_written, &w) && !w.unreadable &&
                  !stop_asked();
    fclose(w.f);
    return refused;
}

found_check_run::found_check_run() { carve_candidate_batch(nullptr, true); }

found_check_run::~found_check_run() { carve_candidate_batch(nullptr, false); }

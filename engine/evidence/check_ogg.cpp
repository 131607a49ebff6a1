// check_ogg.cpp - the whole-file check of an Ogg stream: its pages back to back from the
// first byte to the last, each page's CRC-32 over its header and its segments, and each
// logical stream's pages in order from its first (begin-of-stream) page to its last
// (end-of-stream) one, a continued packet only where the stream's page before left one
// open. The CRC covers every byte of a page: nothing is left unverified.
#include <map>

#include "evidence/check_copy.h"
#include "core/crc.h"
#include "fs/fs_bytes.h"

namespace carve_check {

namespace {

struct ogg_logical {
    uint32_t next = 0;    // the sequence number its next page must carry
    bool open = false;    // its last page ended inside a packet
    bool ended = false;   // its end-of-stream page was met
};

bool ogg_refuse(copy_reader &r, const char **why, const char *reason) {
    *why = r.stopped ? "stopped" : reason;
    return false;
}

} // namespace

bool ogg_whole(copy_reader &r, const char **why) {
    std::map<uint32_t, ogg_logical> streams;
    std::vector<unsigned char> page(27 + 255 + 255 * 255);
    uint64_t p = 0;
    while (p < r.size) {
        if (r.halted())
            return ogg_refuse(r, why, "stopped");
        unsigned char *h = page.data();
        if (r.size - p < 27 || r.read(p, h, 27) != 27)
            return ogg_refuse(r, why, "bytes after its last page that are no page");
        if (memcmp(h, "OggS", 4) != 0)
            return ogg_refuse(r, why, "a page does not begin where the one before ends");
        if (h[4] != 0 || (h[5] & ~7) != 0)
            return ogg_refuse(r, why, "a page's version or header type is not one of Ogg's");
        const unsigned segments = h[26];
        if (r.read(p + 27, h + 27, segments) != segments)
            return ogg_refuse(r, why, "a page runs past the end");
        size_t body = 0;
        for (unsigned i = 0; i < segments; i++)
            body += h[27 + i];
        const size_t length = 27 + segments + body;
        if (length > r.size - p || r.read(p + 27 + segments, h + 27 + segments, body) != body)
            return ogg_refuse(r, why, "a page runs past the end");
        const uint32_t stored = fs_le32(h, 22);
        memset(h + 22, 0, 4);
        if (crc32_msb(h, (uint32_t)length, 0) != stored)
            return ogg_refuse(r, why, "a page's CRC does not match");
        const uint32_t serial = fs_le32(h, 14);
        const uint32_t sequence = fs_le32(h, 18);
        const bool first = (h[5] & 2) != 0, continued = (h[5] & 1) != 0;
        auto s = streams.find(serial);
        if (first) {
            // A stream chained after one of the same serial that ended begins afresh (the
            // same file joined to itself).
            if (s != streams.end() && !s->second.ended)
                return ogg_refuse(r, why, "a logical stream begins again before its end");
            if (s == streams.end())
                s = streams.emplace(serial, ogg_logical()).first;
            s->second = ogg_logical();
            s->second.next = sequence;
        } else if (s == streams.end()) {
            return ogg_refuse(r, why, "a page of a logical stream that never began");
        }
        ogg_logical &l = s->second;
        if (l.ended)
            return ogg_refuse(r, why, "a page after its logical stream's last page");
        if (sequence != l.next)
            return ogg_refuse(r, why, "a page's sequence number is not the next of its stream");
        if (continued != l.open)
            return ogg_refuse(r, why, "a page's continued-packet flag does not follow the page before");
        l.next = sequence + 1;
        l.open = segments != 0 ? h[27 + segments - 1] == 255 : l.open;
        l.ended = (h[5] & 4) != 0;
        p += length;
    }
    if (streams.empty())
        return ogg_refuse(r, why, "it holds no page");
    for (const auto &s : streams)
        if (!s.second.ended)
            return ogg_refuse(r, why, "a logical stream has no end-of-stream page");
    return true;
}

} // namespace carve_check

// check_flac.cpp - the whole-file check of a FLAC stream: its metadata blocks walked to the
// last-block flag, STREAMINFO first, each block read to its length as its type lays it out,
// then every frame from the first to the file's end, each header as STREAMINFO describes
// the stream and its CRC-8, each frame's CRC-16 where the next one's header follows, the
// frames' numbers in order and their samples the total STREAMINFO announces. The seek
// table's points must land on frames. Left unverified: the MD5 of the samples, a picture's
// data, an application block's data, a cue sheet, blocks of reserved types, padding that
// is not zeros, and comments that are not UTF-8.
#include <algorithm>

#include "evidence/flac_frames.h"
#include "evidence/check_copy.h"
#include "fs/fs_bytes.h"

namespace carve_check {

namespace {

bool flac_refuse(copy_reader &r, const char **why, const char *reason) {
    *why = r.stopped ? "stopped" : reason;
    return false;
}

size_t flac_copy_read(void *context, const uint64_t offset, unsigned char *out, const size_t length) {
    return static_cast<copy_reader *>(context)->read(offset, out, length);
}

// Whether b (n bytes) is UTF-8 text: well formed, no control bytes but tabs and line ends.
bool flac_utf8(const unsigned char *b, const size_t n) {
    for (size_t i = 0; i < n;) {
        const unsigned c = b[i];
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
                return false;
            i++;
            continue;
        }
        const size_t length = utf8_sequence(b, i, n);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// A block's bytes, read whole (metadata blocks other than pictures and padding are small;
// those two are read apart).
bool flac_block(copy_reader &r, const uint64_t at, const uint64_t length, std::vector<unsigned char> &out) {
    out.resize((size_t)length);
    return r.read(at, out.data(), (size_t)length) == length;
}

// The strings of a Vorbis comment block (b, n bytes): lengths that fill it exactly; each
// string that is not UTF-8 text left unverified.
bool flac_comments(copy_reader &r, const uint64_t at, const std::vector<unsigned char> &b) {
    const size_t n = b.size();
    size_t p = 0;
    auto string = [&]() {
        if (n - p < 4)
            return false;
        const uint32_t length = fs_le32(b.data(), (unsigned)p);
        p += 4;
        if (length > n - p)
            return false;
        if (!flac_utf8(b.data() + p, length))
            r.leave_unverified(at + p, at + p + length, "a tag's text");
        p += length;
        return true;
    };
    if (!string() || n - p < 4)
        return false;
    const uint32_t count = fs_le32(b.data(), (unsigned)p);
    p += 4;
    for (uint32_t i = 0; i < count; i++)
        if (!string())
            return false;
    return p == n;
}

// A picture block at (length bytes): its fields fill it, its data left unverified.
bool flac_picture(copy_reader &r, const uint64_t at, const uint64_t length) {
    unsigned char f[32];
    uint64_t p = at;
    const uint64_t end = at + length;
    auto word = [&](uint32_t *v) {
        if (end - p < 4 || r.read(p, f, 4) != 4)
            return false;
        *v = fs_be32(f, 0);
        p += 4;
        return true;
    };
    uint32_t type, mime, description, data, skip;
    if (!word(&type) || type > 20 || !word(&mime) || mime > end - p)
        return false;
    std::vector<unsigned char> text(mime);
    if (r.read(p, text.data(), mime) != mime)
        return false;
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    p += mime;
    if (!word(&description) || description > end - p)
        return false;
    text.resize(description);
    if (r.read(p, text.data(), description) != description)
        return false;
    if (!flac_utf8(text.data(), text.size()))
        r.leave_unverified(p, p + description, "a picture's description");
    p += description;
    for (int i = 0; i < 4; i++)
        if (!word(&skip))
            return false;
    if (!word(&data) || data != end - p)
        return false;
    r.leave_unverified(p, end, "a picture's data");
    return true;
}

// Padding: zeros, read as such; other bytes left unverified.
bool flac_padding(copy_reader &r, const uint64_t at, const uint64_t length) {
    std::vector<unsigned char> b(CHUNK);
    for (uint64_t done = 0; done < length;) {
        const size_t want = (size_t)std::min<uint64_t>(CHUNK, length - done);
        if (r.read(at + done, b.data(), want) != want)
            return false;
        for (size_t i = 0; i < want; i++)
            if (b[i] != 0) {
                r.leave_unverified(at, at + length, "padding");
                return true;
            }
        done += want;
    }
    return true;
}

} // namespace

bool flac_whole(copy_reader &r, const char **why) {
    unsigned char head[8];
    if (r.read(0, head, 8) != 8 || memcmp(head, "fLaC", 4) != 0)
        return flac_refuse(r, why, "it does not begin as a FLAC stream");
    flac_stream_info info;
    std::vector<unsigned char> block;
    std::vector<uint64_t> seek_offsets; // from the first frame, in the seek table's order
    bool has_info = false, has_comments = false, has_seek = false;
    uint64_t p = 4;
    bool last = false;
    while (!last) {
        if (r.halted())
            return flac_refuse(r, why, "stopped");
        if (r.read(p, head, 4) != 4)
            return flac_refuse(r, why, "its metadata runs past the end");
        last = (head[0] & 0x80) != 0;
        const unsigned type = head[0] & 0x7F;
        const uint64_t length = (uint64_t)head[1] << 16 | (uint64_t)head[2] << 8 | head[3];
        const uint64_t at = p + 4;
        if (length > r.size - at)
            return flac_refuse(r, why, "a metadata block runs past the end");
        if ((type == 0) != !has_info)
            return flac_refuse(r, why, "its first metadata block is not its only STREAMINFO");
        switch (type) {
        case 0:
            if (length != 34 || !flac_block(r, at, length, block) || !flac_stream_info_of(block.data(), &info))
                return flac_refuse(r, why, "its STREAMINFO is not one of a stream");
            r.leave_unverified(at + 18, at + 34, "the samples' MD5");
            has_info = true;
            break;
        case 1:
            if (!flac_padding(r, at, length))
                return flac_refuse(r, why, "a metadata block runs past the end");
            break;
        case 3:
            if (has_seek || length % 18 != 0 || !flac_block(r, at, length, block))
                return flac_refuse(r, why, "its seek table is not one");
            has_seek = true;
            for (size_t i = 0; i < length; i += 18) {
                const uint64_t sample = fs_be64(block.data(), (unsigned)i);
                if (sample == UINT64_MAX)
                    continue; // a placeholder
                seek_offsets.push_back(fs_be64(block.data(), (unsigned)i + 8));
                if ((info.total != 0 && sample >= info.total) ||
                    (seek_offsets.size() > 1 && seek_offsets.back() < seek_offsets[seek_offsets.size() - 2]))
                    return flac_refuse(r, why, "its seek table is not one");
            }
            break;
        case 4:
            if (has_comments || !flac_block(r, at, length, block) || !flac_comments(r, at, block))
                return flac_refuse(r, why, "its comment block is not one");
            has_comments = true;
            break;
        case 6:
            if (!flac_picture(r, at, length))
                return flac_refuse(r, why, "its picture block is not one");
            break;
        case 127:
            return flac_refuse(r, why, "a metadata block of the invalid type");
        case 2: // an application's: its identifier, then its own bytes
            r.leave_unverified(at + std::min<uint64_t>(4, length), at + length, "an application's block");
            break;
        default: // a cue sheet, or a type reserved for later
            r.leave_unverified(at, at + length, "a cue sheet or a block of a later type");
            break;
        }
        p = at + length;
    }
    const structure_reader reader{&r, flac_copy_read};
    flac_walk w;
    if (!flac_follow_frames(reader, r.size, p, info, &w))
        return flac_refuse(r, why, w.why);
    if (w.end != r.size) {
        // A tag some taggers append: "TAG" and its 125 bytes.
        unsigned char tag[3];
        if (r.size - w.end != 128 || r.read(w.end, tag, 3) != 3 || memcmp(tag, "TAG", 3) != 0)
            return flac_refuse(r, why, "bytes after its last frame");
        r.leave_unverified(w.end + 3, r.size, "an ID3v1 tag");
    }
    for (const uint64_t offset : seek_offsets)
        if (!std::binary_search(w.starts.begin(), w.starts.end(), p + offset))
            return flac_refuse(r, why, "a seek point does not land on a frame");
    return true;
}

} // namespace carve_check

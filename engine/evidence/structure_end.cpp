// structure_end.cpp - where a file's own structure places its end, one function per kind.
#include "evidence/structure_end.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "evidence/flac_frames.h"

namespace {

// Works out where a file ends from the sizes and offsets stored inside it, and tells whether that
// end falls well short of the size the caller gives. The extension picks one walker from a table,
// and the walker checks the signature itself before it trusts a field. Reads go through one
// windowed reader per call, so walkers may jump about freely but run cheapest going forward. A
// walker answers with an end and a slack, or with an unknown result, which makes no judgement. An
// end beyond the file's size is a valid answer too: the final comparison then finds nothing cut
// short.
const uint64_t KIB = 1024;

// The file's bytes through a window, so that walks of small fields cost few reads.
class bytes {
public:
    // Keeps a reference to the reader, so the reader has to outlive this object. The window starts
    // out empty and is filled by the first read.
    bytes(const structure_reader &reader, const uint64_t size) : r_(reader), size_(size) {}

    uint64_t size() const { return size_; }
    // Whether [at, at + n) lies in the file; then its bytes are copied to out.
    bool get(const uint64_t at, unsigned char *out, const size_t n) {
        // Compares n with the bytes left rather than adding it to at, so an offset near the top of
        // the 64-bit range cannot wrap and pass.
        if (at > size_ || n > size_ - at)
            return false;
        // A request larger than the window goes straight to the reader and leaves the window as it
        // was.
        if (n > WINDOW)
            return r_.read(r_.context, at, out, n) == n;
        // A miss refills the window from at onward, not centred on it. A forward walk of small
        // fields therefore costs about one read per 64 KiB, while a step back before base_ costs a
        // new read.
        if (at < base_ || at + n > base_ + held_) {
            base_ = at;
            const uint64_t want = std::min<uint64_t>(WINDOW, size_ - at);
            // held_ records what the reader really delivered, so after a short read the window
            // still describes only bytes it has, and the request fails if they are too few.
            held_ = r_.read(r_.context, at, window_.data(), (size_t)want);
            if (held_ < n)
                return false;
        }
        memcpy(out, window_.data() + (at - base_), n);
        return true;
    }
    bool u8(const uint64_t at, unsigned int *v) {
        unsigned char b;
        if (!get(at, &b, 1))
            return false;
        *v = b;
        return true;
    }
    bool u16(const uint64_t at, const bool be, uint32_t *v) {
        unsigned char b[2];
        if (!get(at, b, 2))
            return false;
        *v = be ? (uint32_t)b[0] << 8 | b[1] : (uint32_t)b[1] << 8 | b[0];
        return true;
    }
    bool u32(const uint64_t at, const bool be, uint32_t *v) {
        unsigned char b[4];
        if (!get(at, b, 4))
            return false;
        *v = be ? (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]
                : (uint32_t)b[3] << 24 | (uint32_t)b[2] << 16 | (uint32_t)b[1] << 8 | b[0];
        return true;
    }
    // Joins two 32-bit halves; be decides both the byte order inside each half and which half is
    // the high one.
    bool u64(const uint64_t at, const bool be, uint64_t *v) {
        uint32_t a, b;
        if (!u32(at, be, &a) || !u32(at + 4, be, &b))
            return false;
        *v = be ? (uint64_t)a << 32 | b : (uint64_t)b << 32 | a;
        return true;
    }

private:
    static constexpr size_t WINDOW = 64 * 1024;
    const structure_reader &r_;
    const uint64_t size_;
    std::vector<unsigned char> window_ = std::vector<unsigned char>(WINDOW);
    uint64_t base_ = 0;
    uint64_t held_ = 0;
};

// An end that cannot be followed.
structure_end unknown() { return structure_end(); }

// Builds a known result. kind is kept as a bare pointer, so it must outlive the result; the
// callers here pass string literals.
structure_end placed(const uint64_t end, const uint64_t slack, const char *kind) {
    structure_end e;
    e.known = true;
    e.end = end;
    e.slack = slack;
    e.kind = kind;
    return e;
}

// The end of [offset, offset + length), saturated.
uint64_t end_of(const uint64_t offset, const uint64_t length) {
    // Offsets and lengths come from the file and may be nonsense. Saturating keeps a huge sum
    // huge; a wrapped one would look like a small end and make the file seem to stop early.
    return offset > UINT64_MAX - length ? UINT64_MAX : offset + length;
}

// TIFF: the furthest byte that its directories place.
structure_end tiff_end(bytes &b) {
    // Walks the directories from a work list and keeps the maximum of all the ends they name.
    // Since only the maximum counts, the order in which directories are visited does not matter.
    unsigned char head[8];
    if (!b.get(0, head, 8))
        return unknown();
    const bool be = head[0] == 'M';
    if (!((memcmp(head, "II*\0", 4) == 0) || memcmp(head, "MM\0*", 4) == 0))
        return unknown();
    uint32_t first = 0;
    b.u32(4, be, &first);
    uint64_t end = 8;
    std::vector<uint32_t> queue{first};
    // Directories already visited. Without it, a chain that points back at itself would never
    // finish.
    std::set<uint32_t> seen;
    // Bounds on work and memory for damaged files: past 256 directories the result is unknown, and
    // a list of more than 1048576 values is not read.
    const size_t IFDS_MAX = 256;
    const uint32_t VALUES_MAX = 1u << 20;
    // The byte sizes of the field types.
    const auto type_size = [](const uint32_t type) -> uint32_t {
        switch (type) {
        case 1: case 2: case 6: case 7:
            return 1;
        case 3: case 8:
            return 2;
        case 4: case 9: case 11: case 13:
            return 4;
        case 5: case 10: case 12:
            return 8;
        default:
            return 0;
        }
    };
    // The values of an entry of SHORTs or LONGs (or IFDs).
    const auto values = [&](const uint32_t type, const uint32_t count, const uint64_t field,
                            std::vector<uint64_t> &out) -> bool {
        out.clear();
        const uint32_t size = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : 0;
        if (size == 0 || count > VALUES_MAX)
            return false;
        uint64_t at = field;
        // Values of up to four bytes sit in the entry itself, larger ones at the offset it holds.
        // Two SHORTs (4 bytes) are inline; three (6 bytes) are stored apart.
        if ((uint64_t)size * count > 4) {
            uint32_t offset;
            if (!b.u32(field, be, &offset))
                return false;
            at = offset;
        }
        for (uint32_t i = 0; i < count; i++) {
            uint32_t v;
            if (size == 2 ? !b.u16(at + 2ull * i, be, &v) : !b.u32(at + 4ull * i, be, &v))
                return false;
            out.push_back(v);
        }
        return true;
    };
    while (!queue.empty()) {
        const uint32_t ifd = queue.back();
        queue.pop_back();
        if (ifd == 0 || !seen.insert(ifd).second)
            continue;
        if (seen.size() > IFDS_MAX)
            return unknown();
        uint32_t n;
        // A directory placed at or past the file's size gives an end past the size, so the file is
        // not called short. An empty or unreadable directory inside the file gives no answer.
        if (!b.u16(ifd, be, &n) || n == 0)
            return ifd >= b.size() ? placed(end_of(ifd, 2), 64 * KIB, "TIFF directories") : unknown();
        // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link to the next one:
        // with 10 entries at offset 8 it ends at 8 + 2 + 120 + 4 = 134.
        end = std::max(end, end_of(ifd, 2 + 12ull * n + 4));
        // Offsets and byte counts arrive in separate entries, so both are collected by the same
        // index and paired only once the whole directory is read.
        std::vector<uint64_t> offsets[4], counts[4]; // strips, tiles, thumbnail, Sony's private data
        for (uint32_t i = 0; i < n; i++) {
            const uint64_t entry = ifd + 2 + 12ull * i;
            uint32_t tag, type, count;
            if (!b.u16(entry, be, &tag) || !b.u16(entry + 2, be, &type) || !b.u32(entry + 4, be, &count))
                return placed(end_of(entry, 12), 64 * KIB, "TIFF directories");
            // An unlisted type has size 0, so its length is 0 and the entry moves nothing.
            const uint64_t length = (uint64_t)type_size(type) * count;
            if (length > 4) {
                uint32_t offset = 0;
                b.u32(entry + 8, be, &offset);
                end = std::max(end, end_of(offset, length));
            }
            std::vector<uint64_t> v;
            switch (tag) {
            case 273: case 324: case 513: case 0x7200:
                if (values(type, count, entry + 8, v))
                    offsets[tag == 273 ? 0 : tag == 324 ? 1 : tag == 513 ? 2 : 3] = v;
                break;
            case 279: case 325: case 514: case 0x7201:
                if (values(type, count, entry + 8, v))
                    counts[tag == 279 ? 0 : tag == 325 ? 1 : tag == 514 ? 2 : 3] = v;
                break;
            // These offsets are queued, not followed at once, so nested directories use no call
            // stack. The type test keeps byte blocks from being read as lists of offsets.
            case 330: case 34665: case 34853: case 40965: case 0xC634:
                // Directories it points at (Adobe's private data as BYTEs is a block, above).
                if ((type == 4 || type == 13) && values(type, count, entry + 8, v))
                    for (const uint64_t at : v)
                        queue.push_back((uint32_t)at);
                break;
            default:
                break;
            }
        }
        // Pairs the n-th offset with the n-th count, and ignores leftovers when the lists differ
        // in length. Strips at 1000 and 5000 with counts 4000 and 3500 give an end of 8500.
        for (int k = 0; k < 4; k++)
            for (size_t i = 0; i < offsets[k].size() && i < counts[k].size(); i++)
                end = std::max(end, end_of(offsets[k][i], counts[k][i]));
        uint32_t next;
        if (b.u32(ifd + 2 + 12ull * n, be, &next) && next != 0)
            queue.push_back(next);
    }
    return placed(end, 64 * KIB, "TIFF directories");
}

// RIFF: its chunk's size, and the RIFF chunks that follow it.
structure_end riff_end(bytes &b) {
    // end doubles as the position of the next chunk; still being 0 after the loop means the file
    // did not begin with a RIFF chunk.
    uint64_t end = 0;
    for (int i = 0; i < 1024; i++) {
        unsigned char id[4];
        uint32_t size;
        if (!b.get(end, id, 4) || memcmp(id, "RIFF", 4) != 0 || !b.u32(end + 4, false, &size))
            break;
        // The stored size leaves out the 8 header bytes, and odd sizes are followed by a pad byte:
        // size 36 advances by 44, size 37 by 46.
        end = end_of(end, 8 + (uint64_t)size + (size & 1));
    }
    return end == 0 ? unknown() : placed(end, 64 * KIB, "RIFF chunks");
}

// MP4 and MOV: the top-level boxes in a row.
structure_end mp4_end(bytes &b) {
    // The type of the first box, at offset 4, serves as the signature, since these files have no
    // fixed magic at offset 0.
    static const char *const firsts[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid"};
    unsigned char type[4];
    if (!b.get(4, type, 4) ||
        std::none_of(std::begin(firsts), std::end(firsts),
                     [&](const char *f) { return memcmp(type, f, 4) == 0; }))
        return unknown();
    uint64_t at = 0;
    for (uint64_t boxes = 0; at < b.size() && boxes < (1u << 20); boxes++) {
        uint32_t size32;
        if (!b.u32(at, true, &size32) || !b.get(at + 4, type, 4))
            break; // fewer than a box header's bytes are left
        // Box types are expected to be printable ASCII. Other bytes here are taken as foreign data
        // after the last box, and at stays at that box's end.
        if (!std::all_of(type, type + 4, [](const unsigned char c) { return c >= 0x20 && c < 0x7F; }))
            break;
        uint64_t size = size32;
        if (size32 == 0)
            return placed(b.size(), 64 * KIB, "top-level boxes"); // runs to the file's end
        // Size 1 means that the real size is a 64-bit number after the type. It counts its own
        // 16-byte header, so a smaller value cannot be right.
        if (size32 == 1 && (!b.u64(at + 8, true, &size) || size < 16))
            break;
        // A size below the 8 header bytes would leave the walk inside the same header, so it
        // stops.
        if (size < 8)
            break;
        at = end_of(at, size);
    }
    return placed(at, 64 * KIB, "top-level boxes");
}

// BMP: its header's size and its pixels' end.
structure_end bmp_end(bytes &b) {
    // Room for the 14-byte file header and the largest info header accepted, 124 bytes. The first
    // read takes 54, enough for the fields common to the 40-byte form.
    unsigned char h[138] = {0};
    if (!b.get(0, h, 54) || h[0] != 'B' || h[1] != 'M')
        return unknown();
    const auto le32 = [&](const size_t at) {
        return (uint32_t)h[at] | (uint32_t)h[at + 1] << 8 | (uint32_t)h[at + 2] << 16 | (uint32_t)h[at + 3] << 24;
    };
    const auto le16 = [&](const size_t at) { return (uint32_t)h[at] | (uint32_t)h[at + 1] << 8; };
    const uint64_t declared = le32(2), pixels = le32(10), header = le32(14);
    uint64_t width, height, bits, compression = 0, image = 0;
    // The 12-byte header has 16-bit dimensions; the later ones have signed 32-bit dimensions at
    // other offsets.
    if (header == 12) {
        width = le16(18), height = le16(20), bits = le16(24);
    } else if (header >= 40 && header <= 124) {
        width = (uint64_t)std::abs((int64_t)(int32_t)le32(18));
        // A negative height marks rows stored from the top down, so its magnitude is used.
        // Widening to 64 bits first keeps the most negative 32-bit value representable.
        height = (uint64_t)std::abs((int64_t)(int32_t)le32(22));
        bits = le16(28), compression = le32(30), image = le32(34);
    } else {
        return unknown();
    }
    if (width == 0 || height == 0 || bits == 0)
        return unknown();
    // For these layouts the pixel size follows from the dimensions, with rows padded to 4 bytes:
    // 101 pixels of 24 bits are 2424 bits, so 304 bytes a row. Other compressions depend on the
    // image size in the header.
    if (compression == 0 || compression == 3 || compression == 6)
        image = std::max<uint64_t>(image, (width * bits + 31) / 32 * 4 * height);
    uint64_t end = std::max(declared, end_of(pixels, image));
    // The profile's offset counts from the info header, which starts at byte 14, hence the 14
    // added to it.
    if (header == 124 && b.get(0, h, 138)) {
        const uint64_t profile = le32(14 + 112), profile_size = le32(14 + 116);
        if (profile != 0 && profile_size != 0)
            end = std::max(end, end_of(14 + profile, profile_size));
    }
    return placed(end, 4 * KIB, "BMP header and pixels");
}

// ELF: its header tables and the sections' and segments' bytes.
structure_end elf_end(bytes &b) {
    unsigned char h[64];
    // 52 bytes is the whole 32-bit header. The byte at 4 selects the 32-bit or 64-bit layout and
    // the byte at 5 the byte order; both are needed before another field can be read.
    if (!b.get(0, h, 52) || memcmp(h, "\x7f" "ELF", 4) != 0 || (h[4] != 1 && h[4] != 2) ||
        (h[5] != 1 && h[5] != 2))
        return unknown();
    const bool wide = h[4] == 2, be = h[5] == 2;
    uint64_t ph = 0, sh = 0;
    uint32_t v32 = 0, phsize = 0, phnum = 0, shsize = 0, shnum = 0;
    if (wide) {
        if (!b.u64(32, be, &ph) || !b.u64(40, be, &sh) || !b.u16(54, be, &phsize) || !b.u16(56, be, &phnum) ||
            !b.u16(58, be, &shsize) || !b.u16(60, be, &shnum))
            return unknown();
    } else {
        b.u32(28, be, &v32);
        ph = v32;
        b.u32(32, be, &v32);
        sh = v32;
        b.u16(42, be, &phsize), b.u16(44, be, &phnum), b.u16(46, be, &shsize), b.u16(48, be, &shnum);
    }
    if (sh != 0 && shnum == 0)
        return unknown(); // the count of sections stands in the first section's header
    // Starts from the header and the full extent of both tables. If the file stops inside a table,
    // end is thus already past its size, and the early returns below can give it as it stands.
    uint64_t end = std::max<uint64_t>(wide ? 64 : 52, std::max(end_of(ph, (uint64_t)phsize * phnum),
                                                               end_of(sh, (uint64_t)shsize * shnum)));
    // Entries smaller than the layout needs are not parsed, because fields would be read from the
    // neighbouring entry; the table's own extent still counts.
    for (uint32_t i = 0; i < phnum && phsize >= (wide ? 56u : 32u); i++) {
        const uint64_t at = ph + (uint64_t)i * phsize;
        uint64_t offset = 0, size = 0;
        if (wide) {
            if (!b.u64(at + 8, be, &offset) || !b.u64(at + 32, be, &size))
                return placed(end, 4 * KIB, "ELF headers and sections");
        } else {
            if (!b.u32(at + 4, be, &v32))
                return placed(end, 4 * KIB, "ELF headers and sections");
            offset = v32;
            b.u32(at + 16, be, &v32);
            size = v32;
        }
        end = std::max(end, end_of(offset, size));
    }
    for (uint32_t i = 0; i < shnum && shsize >= (wide ? 64u : 40u); i++) {
        const uint64_t at = sh + (uint64_t)i * shsize;
        uint32_t type;
        uint64_t offset = 0, size = 0;
        if (!b.u32(at + 4, be, &type))
            return placed(end, 4 * KIB, "ELF headers and sections");
        // Type 8 is the section that takes memory but no file space, such as .bss. Counting its
        // size would push the end past the real one.
        if (type == 8)
            continue; // no bytes in the file
        if (wide) {
            b.u64(at + 24, be, &offset);
            b.u64(at + 32, be, &size);
        } else {
            b.u32(at + 16, be, &v32);
            offset = v32;
            b.u32(at + 20, be, &v32);
            size = v32;
        }
        end = std::max(end, end_of(offset, size));
    }
    return placed(end, 4 * KIB, "ELF headers and sections");
}

// SQLite: the header's page count, where the header says it is valid.
structure_end sqlite_end(bytes &b) {
    unsigned char h[100];
    // Compares 16 bytes, so the literal's closing zero is part of the signature.
    if (!b.get(0, h, 100) || memcmp(h, "SQLite format 3", 16) != 0)
        return unknown();
    const auto be32 = [&](const size_t at) {
        return (uint32_t)h[at] << 24 | (uint32_t)h[at + 1] << 16 | (uint32_t)h[at + 2] << 8 | h[at + 3];
    };
    // The page size is a big-endian 16-bit field, in which 65536 does not fit; the value 1 stands
    // for it. Sizes must be powers of two from 512 up.
    uint64_t page = (uint64_t)h[16] << 8 | h[17];
    if (page == 1)
        page = 65536;
    if (page < 512 || page > 65536 || (page & (page - 1)) != 0)
        return unknown();
    const uint64_t pages = be32(28);
    // The page count holds only if the change counter at 24 equals the copy at 92 saved with it. A
    // writer that does not maintain the count leaves them different, and the result is then
    // unknown.
    if (pages == 0 || be32(92) != be32(24))
        return unknown();
    // With 4096-byte pages and a count of 25 the end is 102400, and the slack is one more page of
    // 4096.
    return placed(pages * page, page, "SQLite pages");
}

// GIF: its blocks walked to the trailer.
structure_end gif_end(bytes &b) {
    unsigned char h[13];
    if (!b.get(0, h, 13) || (memcmp(h, "GIF87a", 6) != 0 && memcmp(h, "GIF89a", 6) != 0))
        return unknown();
    uint64_t at = 13;
    // The top bit announces a global colour table of 3-byte entries. The low three bits give its
    // length: 7 means 2 << 7 = 256 colours, 768 bytes, so blocks start at 781.
    if (h[10] & 0x80)
        at += 3ull * (2u << (h[10] & 7));
    // Moves at past a chain of length-prefixed sub-blocks, including the zero length that closes
    // it; false if the file ends first.
    const auto sub_blocks = [&]() {
        for (;;) {
            unsigned int n;
            if (!b.u8(at, &n))
                return false;
            at += 1 + n;
            if (n == 0)
                return true;
        }
    };
    for (;;) {
        unsigned int c;
        if (!b.u8(at, &c))
            return unknown();
        if (c == 0x3B)
            return placed(at + 1, 4 * KIB, "GIF blocks");
        if (c == 0x21) {
            // Skips the introducer and the label. What an extension holds comes as sub-blocks, so
            // its label need not be known.
            at += 2;
        } else if (c == 0x2C) {
            // The ten bytes include the 0x2C already seen, so the image's flags are at index 9.
            unsigned char d[10];
            if (!b.get(at, d, 10))
                return unknown();
            at += 10;
            if (d[9] & 0x80)
                at += 3ull * (2u << (d[9] & 7));
            at += 1; // the LZW code size
        } else {
            return unknown(); // not a block: broken, which no end tells
        }
        if (!sub_blocks())
            return unknown();
    }
}

// Ogg: its pages in a row, the last of them ending its stream.
structure_end ogg_end(bytes &b) {
    uint64_t at = 0;
    bool ended = false;
    while (at < b.size()) {
        unsigned char h[27];
        if (!b.get(at, h, 27) || memcmp(h, "OggS", 4) != 0)
            break;
        unsigned char lacing[255];
        // The segment count may be 0, and the read then succeeds without bytes.
        if (!b.get(at + 27, lacing, h[26]))
            break;
        // The body is the sum of the segment lengths: three segments of 255, 255 and 10 make 520
        // bytes, and the page 27 + 3 + 520 = 550.
        uint64_t body = 0;
        for (unsigned int i = 0; i < h[26]; i++)
            body += lacing[i];
        // Overwritten by each page, so after the loop it tells whether the last page walked closes
        // its stream.
        ended = (h[5] & 4) != 0;
        at += 27 + h[26] + body;
    }
    // When foreign bytes follow, the last page must carry the end flag; otherwise the pages may
    // just have been interrupted. Pages that reach the file's size need no flag.
    if (at == 0 || (at < b.size() && !ended))
        return unknown();
    return placed(at, 4 * KIB, "Ogg pages");
}

// PE (Windows programs and libraries): the headers, the section table, each section's raw
// bytes, the COFF symbols and their strings, and the certificate table (whose place is a
// file offset). An overlay past all of them, which installers and self-extracting archives
// append, is judged by nothing here when it begins as the archive they append does (ZIP,
// 7-Zip, RAR, a cabinet, NSIS or Inno Setup data): such a file's end is its own size.
structure_end pe_end(bytes &b) {
    // Follows the pointer at 0x3C to the PE header, then takes the furthest of the parts named
    // above. Headers or section entries that cannot be read make the result unknown.
    unsigned char dos[64];
    if (!b.get(0, dos, 64) || dos[0] != 'M' || dos[1] != 'Z')
        return unknown();
    uint32_t pe = 0, sig = 0, opt_magic = 0, sections = 0, opt_size = 0, symbols = 0, symbol_count = 0;
    uint32_t headers = 0;
    if (!b.u32(0x3C, false, &pe) || !b.u32(pe, false, &sig) || sig != 0x4550 || !b.u16(pe + 6, false, &sections) ||
        !b.u32(pe + 12, false, &symbols) || !b.u32(pe + 16, false, &symbol_count) ||
        !b.u16(pe + 20, false, &opt_size) || !b.u16(pe + 24, false, &opt_magic))
        return unknown();
    const uint64_t opt = (uint64_t)pe + 24;
    if ((opt_magic != 0x10B && opt_magic != 0x20B) || !b.u32(opt + 60, false, &headers))
        return unknown();
    // The section table follows the optional header, whose size is stored, so the table is found
    // without knowing that header's layout.
    const uint64_t table = opt + opt_size;
    uint64_t end = std::max<uint64_t>(headers, end_of(table, 40ull * sections));
    for (uint32_t i = 0; i < sections; i++) {
        uint32_t size = 0, offset = 0;
        if (!b.u32(table + 40ull * i + 16, false, &size) || !b.u32(table + 40ull * i + 20, false, &offset))
            return unknown();
        // A section of uninitialised data has no raw bytes, and its offset then says nothing about
        // the file.
        if (size != 0 && offset != 0)
            end = std::max(end, end_of(offset, size));
    }
    if (symbols != 0) {
        // The symbols, then their string table, which begins with its own length.
        const uint64_t strings = end_of(symbols, 18ull * symbol_count);
        uint32_t length = 0;
        end = std::max(end, strings);
        // The stored length includes its own four bytes, so a smaller value is not a string table.
        if (b.u32(strings, false, &length) && length >= 4)
            end = std::max(end, end_of(strings, length));
    }
    // The 64-bit form (0x20B) has wider fields ahead of the directories, hence the two sets of
    // offsets. The certificate entry is the fifth of 8 bytes each, at 32, and is read only if it
    // lies within the optional header.
    const uint64_t directories = opt + (opt_magic == 0x20B ? 112 : 96);
    uint32_t count = 0, cert = 0, cert_size = 0;
    if (b.u32(opt + (opt_magic == 0x20B ? 108 : 92), false, &count) && count > 4 && directories + 40 <= table &&
        b.u32(directories + 32, false, &cert) && b.u32(directories + 36, false, &cert_size) && cert != 0 &&
        cert_size != 0)
        end = std::max(end, end_of(cert, cert_size));
    unsigned char overlay[24];
    if (end < b.size() && b.get(end, overlay, std::min<uint64_t>(sizeof(overlay), b.size() - end))) {
        // The number of overlay bytes really read. Near the file's end it can be under 24, and the
        // length test below keeps the comparison off the unset rest.
        const uint64_t n = std::min<uint64_t>(sizeof(overlay), b.size() - end);
        static const struct {
            uint64_t at;
            const char *magic;
            size_t length;
        } appended[] = {{0, "PK\x03\x04", 4},        {0, "7z\xBC\xAF\x27\x1C", 6}, {0, "Rar!\x1A\x07", 6},
                        {0, "MSCF\0\0\0\0", 8},    {4, "\xEF\xBE\xAD\xDENullsoftInst", 16},
                        {0, "zlb\x1A", 4},            {0, "idska32\x1A", 8}, {0, "rDlPtS", 6}};
        for (const auto &a : appended)
            if (a.at + a.length <= n && memcmp(overlay + a.at, a.magic, a.length) == 0)
                return unknown();
    }
    return placed(end, 4 * KIB, "PE headers and sections");
}

// FLAC: its metadata blocks, then its frames one after another to the last (the one whose
// samples complete STREAMINFO's total, or the one that ends at the file's end).
size_t flac_read(void *context, const uint64_t offset, unsigned char *out, const size_t length) {
    // Presents the windowed reader as a structure_reader again, so that the FLAC walk shares its
    // window. Requests running past the end are cut to what is left, since get() refuses them
    // whole.
    bytes &b = *static_cast<bytes *>(context);
    const size_t n = offset >= b.size() ? 0 : (size_t)std::min<uint64_t>(length, b.size() - offset);
    return n != 0 && b.get(offset, out, n) ? n : 0;
}

structure_end flac_end(bytes &b) {
    const structure_reader reader{&b, flac_read};
    flac_stream_info info;
    uint64_t first = 0;
    if (!flac_metadata_end(reader, b.size(), &info, &first))
        return unknown();
    flac_walk w;
    if (!flac_follow_frames(reader, b.size(), first, info, &w))
        return unknown();
    return placed(w.end, 4 * KIB, "FLAC frames");
}

// The kinds by the names' extensions.
struct kind {
    // A list closed by a null pointer; kind_of() has no other way to find its end.
    const char *const *extensions;
    structure_end (*end)(bytes &);
};
const char *const TIFF_NAMES[] = {"tif", "tiff", "cr2", "nef", "nrw", "dng", "arw", "srf", "sr2", "pef",
                                  "erf", "3fr", "mef", "mos", "kdc", "dcr", "srw", "iiq", "fff", nullptr};
const char *const RIFF_NAMES[] = {"wav", "avi", "webp", "ani", "rmi", nullptr};
const char *const MP4_NAMES[] = {"mp4", "m4a", "m4v", "m4b", "mov", "3gp", "3g2", "heic", "heif", "avif", nullptr};
const char *const BMP_NAMES[] = {"bmp", "dib", nullptr};
const char *const ELF_NAMES[] = {"so", "o", "ko", "elf", "axf", nullptr};
const char *const SQLITE_NAMES[] = {"sqlite", "sqlite3", "db", "db3", nullptr};
const char *const GIF_NAMES[] = {"gif", nullptr};
const char *const OGG_NAMES[] = {"ogg", "oga", "ogv", "opus", "spx", nullptr};
const char *const PE_NAMES[] = {"exe", "dll", "sys", "ocx", "efi", "scr", "cpl", "drv", nullptr};
const char *const FLAC_NAMES[] = {"flac", nullptr};
// No extension stands in two lists, so the order of the kinds does not affect the match. One added
// to two lists would go to the earlier kind.
const kind KINDS[] = {{TIFF_NAMES, tiff_end}, {RIFF_NAMES, riff_end},     {MP4_NAMES, mp4_end},
                      {BMP_NAMES, bmp_end},   {ELF_NAMES, elf_end},       {SQLITE_NAMES, sqlite_end},
                      {GIF_NAMES, gif_end},   {OGG_NAMES, ogg_end},       {PE_NAMES, pe_end},
                      {FLAC_NAMES, flac_end}};

const kind *kind_of(const char *name) {
    if (name == nullptr)
        return nullptr;
    // Only what follows the last dot counts: "libx.so.6" has the extension "6" and so no kind.
    const char *dot = strrchr(name, '.');
    if (dot == nullptr || dot[1] == '\0' || strlen(dot + 1) > 8)
        return nullptr;
    // Eight characters and a closing zero; the length check above keeps the copy within it.
    char extension[9] = {0};
    for (size_t i = 0; dot[1 + i] != '\0'; i++)
        extension[i] = (char)tolower((unsigned char)dot[1 + i]);
    for (const kind &k : KINDS)
        for (const char *const *e = k.extensions; *e != nullptr; e++)
            if (strcmp(*e, extension) == 0)
                return &k;
    return nullptr;
}

} // namespace

bool structure_kind_known(const char *name) { return kind_of(name) != nullptr; }

structure_end structure_end_of(const char *name, const structure_reader &reader, const uint64_t size) {
    const kind *k = kind_of(name);
    if (k == nullptr || reader.read == nullptr)
        return unknown();
    // A fresh window for each call, so nothing is kept between files.
    bytes b(reader, size);
    return k->end(b);
}

bool structure_ends_before(const char *name, const structure_reader &reader, const uint64_t size,
                           std::string *why) {
    const structure_end e = structure_end_of(name, reader, size);
    // The order of the tests matters: once end is known to be below size, the subtraction cannot
    // wrap. For a BMP ending at 15254, a size of 19350 is still within the 4096 of slack; 19351 is
    // not.
    if (!e.known || e.end >= size || size - e.end <= e.slack)
        return false;
    if (why != nullptr) {
        char text[160];
        snprintf(text, sizeof(text), "its %s end at %" PRIu64 " bytes", e.kind, e.end);
        *why = text;
    }
    return true;
}

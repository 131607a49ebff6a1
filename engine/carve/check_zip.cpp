// check_zip.cpp - the whole-file check of a ZIP (and the formats built on it): every
// member's CRC.
#include <map>
#include <string>

#include "carve/check_copy.h"
#include "fs/fs_bytes.h"

namespace carve_check {

// Checks a ZIP from its end backwards: it finds the end record, takes the entry count and
// directory offset from it or its zip64 counterpart, then walks the central directory. For each
// entry it goes to the local header, inflates or reads the data, and compares CRC, unpacked size
// and bytes consumed with the directory. Members already checked sit in a map keyed by local
// header offset, so repeated entries cost no second read. The first failure ends the check, with
// its reason in *why; on success *why is left untouched.
bool zip_whole(copy_reader &r, const char **why) {
    // The end of the central directory: within the last 64 KiB and 22 bytes.
    const uint64_t tail_length = r.size < 65557 ? r.size : 65557;
    std::vector<unsigned char> tail(tail_length);
    if (r.read(r.size - tail_length, tail.data(), tail_length) != tail_length) {
        *why = "stopped";
        return false;
    }
    int64_t end = -1;
    // The search runs backwards, so the last signature in the file wins. It starts 22 bytes before
    // the end because the record needs that many; for a shorter file the signed start is negative
    // and the loop never runs.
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
    // Turns the index within the tail into a file offset: with 100000 bytes the tail starts at
    // 34443, so index 65535 means offset 99978.
    const uint64_t end_at = r.size - tail_length + (uint64_t)end;
    // A saturated count or offset means the real values are in the zip64 record. Its locator
    // occupies the 20 bytes just before the end record, and testing end_at first keeps that
    // subtraction from wrapping.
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
    // Each entry takes 46 bytes of the directory at least.
    if (entries > r.size / 46) {
        *why = "its central directory lists more members than the file can hold";
        return false;
    }
    // Each member is read once, however many entries name it (by the offset of its local
    // header), and an entry that names a member read before must give it as that one did.
    // Members do not overlap: what their data takes in all is at most the file's size.
    struct member {
        uint32_t method, crc;
        uint64_t packed, plain;
    };
    std::map<uint64_t, member> read_members; // by the offset of the local header
    uint64_t packed_in_all = 0;
    // One budget serves the whole file: its address goes to the inflater of each deflated member,
    // so it does not start afresh per member.
    uint64_t budget = inflate_budget(r.size);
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
            // The zip64 extra holds 64-bit values just for the fields saturated in the entry, in
            // this fixed order, so q advances only past those present. If only packed and local
            // are saturated, packed is at x + 4 and local at x + 12.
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
        // Moves to the next entry before the duplicate test below, whose continue would otherwise
        // reread the same entry.
        p += 46 + name_length + extra_length + fs_le16(c, 32);
        if ((flags & 1) != 0 || (method != 0 && method != 8)) {
            *why = "a member is encrypted or packed by a method without a check here";
            return false;
        }
        const member m = {method, crc, packed, plain};
        const auto seen = read_members.find(local);
        if (seen != read_members.end()) {
            const member &o = seen->second;
            if (o.method != m.method || o.crc != m.crc || o.packed != m.packed || o.plain != m.plain) {
                *why = "two entries give one member differently";
                return false;
            }
            continue;
        }
        packed_in_all += packed;
        // Testing packed by itself also covers wrap-around: a huge 64-bit packed size could
        // overflow the running sum back to a small number.
        if (packed > r.size || packed_in_all > r.size) {
            *why = "its members take more than the file";
            return false;
        }
        unsigned char h[30];
        if (r.read(local, h, 30) != 30 || fs_le32(h, 0) != 0x04034B50) {
            *why = r.stopped ? "stopped" : "a member's local header is not where its central directory says";
            return false;
        }
        // The name and extra lengths come from the local header, since they may differ from the
        // directory's. With lengths 8 and 4, the data starts 42 bytes after local.
        const uint64_t data = local + 30 + fs_le16(h, 26) + fs_le16(h, 28);
        uint32_t sum = crc32(0L, Z_NULL, 0);
        uint64_t made = 0;
        uint64_t used = 0;
        if (method == 8) {
            inflater f(r, data, true, &budget);
            const unsigned char *piece;
            size_t length;
            // Stops as soon as the output exceeds the declared size. That leaves the stream
            // unfinished, so the size test must come before the ended() test to give the right
            // reason.
            while (made <= plain && f.next(&piece, &length)) {
                sum = crc32(sum, piece, (uInt)length);
                made += length;
            }
            if (made > plain) {
                *why = "a member inflates to more than its size";
                return false;
            }
            if (!f.ended()) {
                *why = r.stopped        ? "stopped"
                       : f.over_budget() ? "its members inflate to more than a file of its size can"
                                         : "a member does not inflate";
                return false;
            }
            used = f.used();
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
            // Stored data is its own output, so the test below also requires plain to equal
            // packed.
            used = made = packed;
        }
        if (sum != crc || made != plain || used != packed) {
            *why = "a member's CRC or size does not match";
            return false;
        }
        // Recorded only after every test has passed, so an entry found in the map needs no further
        // check.
        read_members[local] = m;
    }
    return true;
}

} // namespace carve_check

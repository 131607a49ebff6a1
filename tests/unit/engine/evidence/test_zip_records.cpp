// The ZIP record readers that the carving walk and the whole-file check share: on archives
// that zip and python write, every record read where the others say it is gives what they
// say (the central directory's sizes, names and offsets agree with the local headers, the
// zip64 records and the descriptors); each reader refuses bytes one short of its fixed part
// and another record's signature; extra blocks and their zip64 fields as writers lay them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "evidence/zip_records.h"
#include "formats/recognizer_kit.h"

using recognizer_kit::Bytes;
namespace zr = zip_records;

namespace {

// Goes from the highest byte down, so the bytes 10 00 (hex) give 0, then 0 << 8 | 0x10 = 16. There
// is no bounds check: at + n must lie within b, and n may be at most 8.
uint64_t records_le(const Bytes &b, const size_t at, const int n) {
    uint64_t v = 0;
    for (int k = n - 1; k >= 0; k--)
        v = v << 8 | b[at + k];
    return v;
}

// Appends the low byte first, and bits above the n bytes are dropped. The value 0x0001 in two
// bytes becomes 01 00.
void records_put(Bytes &b, const uint64_t v, const int n) {
    for (int k = 0; k < n; k++)
        b.push_back((unsigned char)(v >> (8 * k)));
}

// What a walk of an archive through the readers met.
struct archive_walk {
    // zip64_members counts zip64 fields in local headers, not in central entries, so it can be
    // above zero in an archive that has no zip64 end record.
    size_t members = 0, zip64_members = 0, descriptors = 0;
    bool zip64_end = false;
};

// Walks a whole archive by its end record and central directory, reading each member's
// local header and descriptor, and checks that the records agree with each other.
archive_walk walk_records(const Bytes &b) {
    archive_walk w;
    zr::end_record e{};
    size_t end_at = b.size();
    // Searches backwards, since a comment of any length up to 65535 may follow the end record. The
    // record counts only if its comment ends exactly at the end of the file, which passes over
    // most chance signatures. The decrement in the condition makes the first i the size less
    // END_SIZE: 100 for 122 bytes and a 22-byte record. b must hold at least END_SIZE bytes, or
    // the subtraction wraps.
    for (size_t i = b.size() - zr::END_SIZE + 1; i-- > 0;)
        if (zr::read_end_record(b.data() + i, b.size() - i, &e) && i + zr::END_SIZE + e.comment_length == b.size()) {
            end_at = i;
            break;
        }
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the return below ends the walk.
    EXPECT_LT(end_at, b.size()) << "no end record";
    if (end_at == b.size())
        return w;
    // These start as the end record's own fields and are replaced below when a zip64 end record
    // holds the real values.
    uint64_t entries = e.entries, directory = e.directory, directory_size = e.directory_size;
    zr::zip64_locator l{};
    // The locator stands directly before the end record. The size test must come first, as the
    // subtraction would wrap in a short archive.
    if (end_at >= zr::ZIP64_LOCATOR_SIZE &&
        zr::read_zip64_locator(b.data() + end_at - zr::ZIP64_LOCATOR_SIZE, zr::ZIP64_LOCATOR_SIZE, &l)) {
        zr::zip64_end_record z{};
        EXPECT_TRUE(zr::read_zip64_end_record(b.data() + l.record, b.size() - l.record, &z));
        // The size a zip64 end record states leaves out its signature and the size field itself.
        // Equality here means no extensible data follows, so the next check can expect the locator
        // right after the fixed part.
        EXPECT_EQ(z.record_size, zr::ZIP64_END_FIELDS);
        EXPECT_EQ(l.record + zr::ZIP64_END_SIZE, end_at - zr::ZIP64_LOCATOR_SIZE);
        EXPECT_EQ(l.disks, 1u);
        EXPECT_EQ(z.entries, z.disk_entries);
        // The old 16-bit count is either the marker 0xFFFF or the true count; a writer may add
        // zip64 records without needing them.
        EXPECT_TRUE(e.entries == 0xFFFF || e.entries == z.entries);
        entries = z.entries, directory = z.directory, directory_size = z.directory_size;
        EXPECT_EQ(directory + directory_size, l.record);
        w.zip64_end = true;
    } else {
        // Without zip64 records the directory must run right up to the end record, with no gap.
        EXPECT_EQ(directory + directory_size, end_at);
    }
    uint64_t p = directory;
    for (uint64_t n = 0; n < entries; n++) {
        zr::central_entry c{};
        EXPECT_TRUE(zr::read_central_entry(b.data() + p, b.size() - p, &c)) << "entry " << n;
        // The offsets used below come from fields just read, so the walk stops at once after a
        // failure. HasFailure looks at the whole test: a failure in an earlier archive also ends
        // this walk at its first entry.
        if (::testing::Test::HasFailure())
            return w;
        const std::string name((const char *)b.data() + p + zr::CENTRAL_SIZE, c.name_length);
        const zr::extra_block cx = zr::walk_extra(b.data() + p + zr::CENTRAL_SIZE + c.name_length, c.extra_length);
        // The order is plain size, packed size, local offset. take_zip64 overwrites the ones that
        // the entry leaves to its zip64 field, so from here on v is used for them and not c.
        zr::wide_values v = {c.plain, c.packed, c.local};
        EXPECT_TRUE(cx.whole && zr::take_zip64(cx, false, &v)) << name;
        // Moves to the next entry only after the name and extra block have been read relative to
        // p.
        p += c.length();
        zr::local_header h{};
        EXPECT_TRUE(zr::read_local_header(b.data() + v.local, b.size() - v.local, &h)) << name;
        EXPECT_EQ(std::string((const char *)b.data() + v.local + zr::LOCAL_SIZE, h.name_length), name);
        EXPECT_EQ(h.method, c.method) << name;
        EXPECT_EQ(h.flags & zr::HAS_DESCRIPTOR, c.flags & zr::HAS_DESCRIPTOR) << name;
        const zr::extra_block lx = zr::walk_extra(b.data() + v.local + zr::LOCAL_SIZE + h.name_length, h.extra_length);
        // A local header has no offset to give, hence the 0; the true flag selects the local
        // header's rule for the field.
        zr::wide_values lv = {h.plain, h.packed, 0};
        EXPECT_TRUE(lx.whole && zr::take_zip64(lx, true, &lv)) << name;
        w.zip64_members += lx.zip64 != nullptr;
        // The header length is the local one, as its extra block may differ from the entry's,
        // while the packed size is the directory's, as a header with a descriptor may not know it.
        // A header at 0 with 30 fixed bytes, a 5-byte name, a 28-byte extra block and 100 packed
        // bytes ends its data at 163.
        const uint64_t data_end = v.local + h.length() + v.packed;
        if ((c.flags & zr::HAS_DESCRIPTOR) == 0) {
            EXPECT_EQ(h.crc, c.crc) << name;
            EXPECT_EQ(lv.packed, v.packed) << name;
            EXPECT_EQ(lv.plain, v.plain) << name;
        } else {
            // The form is told by the signature and by which sizes give the entry's.
            bool found = false;
            // Tries signed narrow, signed wide, unsigned narrow, then unsigned wide. A form counts
            // only when the CRC and both sizes equal the directory's, because an unsigned
            // descriptor has nothing else to tell it by.
            for (const bool with_signature : {true, false})
                for (const bool wide : {false, true}) {
                    zr::descriptor d{};
                    if (!found &&
                        zr::read_descriptor(b.data() + data_end, b.size() - data_end, with_signature, wide, &d) &&
                        d.crc == c.crc && d.packed == v.packed && d.plain == v.plain)
                        found = true;
                }
            EXPECT_TRUE(found) << name << ": no descriptor after its data";
            w.descriptors += found;
        }
        w.members++;
    }
    // The lengths of all entries together must fill the directory exactly.
    EXPECT_EQ(p, directory + directory_size);
    return w;
}

} // namespace

TEST(ZipRecords, ArchivesThatZipAndPythonWriteReadAsTheirRecordsSay) {
    // The flags say whether a thing occurs at all, not how often. stdin.zip and piped.zip have
    // zip64 fields in their members but no zip64 end record.
    struct Row {
        const char *name;
        bool zip64_end;
        bool zip64_members;
        bool descriptors;
    } rows[] = {
        {"plain.zip", false, false, false},       {"zip64.zip", true, true, false},
        {"zip64-extras.zip", true, true, false}, {"stream.zip", false, false, true},
        {"stdin.zip", false, true, true},         {"stored.zip", false, false, true},
        {"piped.zip", false, true, true},         {"names.zip", false, false, false},
        {"app.jar", false, false, false},         {"book.epub", false, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes b = recognizer_kit::sample(r.name, "zip");
        // Also keeps the backward search in walk_records from wrapping on an empty or tiny sample.
        ASSERT_GT(b.size(), 100u);
        const archive_walk w = walk_records(b);
        EXPECT_GT(w.members, 0u);
        EXPECT_EQ(w.zip64_end, r.zip64_end);
        EXPECT_EQ(w.zip64_members > 0, r.zip64_members);
        EXPECT_EQ(w.descriptors > 0, r.descriptors);
    }
}

TEST(ZipRecords, EachReaderRefusesBytesShortOfItsFixedPartAndAnotherSignature) {
    using reader = std::function<bool(const unsigned char *, size_t)>;
    // Only the signed descriptor forms are listed, since the unsigned ones have no signature that
    // could be wrong.
    struct Row {
        const char *what;
        uint32_t signature;
        size_t fixed;
        reader read;
    } rows[] = {
        {"local header", zr::LOCAL_HEADER, zr::LOCAL_SIZE,
         [](const unsigned char *p, size_t n) { zr::local_header h; return zr::read_local_header(p, n, &h); }},
        {"central entry", zr::CENTRAL_HEADER, zr::CENTRAL_SIZE,
         [](const unsigned char *p, size_t n) { zr::central_entry c; return zr::read_central_entry(p, n, &c); }},
        {"end record", zr::END_RECORD, zr::END_SIZE,
         [](const unsigned char *p, size_t n) { zr::end_record e; return zr::read_end_record(p, n, &e); }},
        {"zip64 end record", zr::ZIP64_END_RECORD, zr::ZIP64_END_SIZE,
         [](const unsigned char *p, size_t n) { zr::zip64_end_record e; return zr::read_zip64_end_record(p, n, &e); }},
        {"zip64 locator", zr::ZIP64_LOCATOR, zr::ZIP64_LOCATOR_SIZE,
         [](const unsigned char *p, size_t n) { zr::zip64_locator l; return zr::read_zip64_locator(p, n, &l); }},
        {"digital signature", zr::DIGITAL_SIGNATURE, zr::SIGNATURE_SIZE,
         [](const unsigned char *p, size_t n) { uint16_t d; return zr::read_digital_signature(p, n, &d); }},
        {"signed descriptor", zr::DESCRIPTOR, zr::descriptor_length(true, false),
         [](const unsigned char *p, size_t n) { zr::descriptor d; return zr::read_descriptor(p, n, true, false, &d); }},
        {"signed zip64 descriptor", zr::DESCRIPTOR, zr::descriptor_length(true, true),
         [](const unsigned char *p, size_t n) { zr::descriptor d; return zr::read_descriptor(p, n, true, true, &d); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Bytes b;
        records_put(b, r.signature, 4);
        // Bytes of 0xFF set every length field to its maximum while nothing follows the fixed
        // part. The readers must still accept, so checking that names, extra blocks and comments
        // fit is left to their callers.
        b.resize(r.fixed, 0xFF);
        // A copy of the record's bytes alone, so that a read past them is seen by the
        // sanitizer build.
        const Bytes exact(b);
        EXPECT_TRUE(r.read(exact.data(), exact.size()));
        EXPECT_FALSE(r.read(exact.data(), exact.size() - 1));
        EXPECT_FALSE(r.read(exact.data(), 0));
        for (const Row &other : rows) {
            // Skips the row itself and also the other descriptor row, which shares its signature.
            if (other.signature == r.signature)
                continue;
            Bytes o = b;
            // 64 bytes are enough for the longest fixed part, the zip64 end record's 56, so a
            // refusal can only come from the signature.
            o.resize(64, 0);
            memcpy(o.data(), &other.signature, 4);
            EXPECT_FALSE(r.read(o.data(), o.size())) << "with the signature of " << other.what;
        }
    }
}

TEST(ZipRecords, DescriptorsOfEveryFormGiveTheirCrcAndSizes) {
    // The length is 4 bytes of CRC plus two sizes of 4 or 8 bytes, plus 4 for a signature: 4 + 8 +
    // 8 + 4 = 24 for the longest.
    struct Row {
        bool with_signature, wide;
        size_t length;
    } rows[] = {{false, false, 12}, {true, false, 16}, {false, true, 20}, {true, true, 24}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.length);
        Bytes b;
        if (r.with_signature)
            records_put(b, zr::DESCRIPTOR, 4);
        records_put(b, 0x1C2B3A49, 4);
        // The wide values need more than 32 bits, so a reader that took 4 bytes would give
        // 0x23456789 here. Packed and plain differ, so a swap shows too.
        const uint64_t packed = r.wide ? 0x123456789ull : 0x9876;
        const uint64_t plain = r.wide ? 0x2000000AAull : 0x12345;
        records_put(b, packed, r.wide ? 8 : 4);
        records_put(b, plain, r.wide ? 8 : 4);
        ASSERT_EQ(b.size(), r.length);
        EXPECT_EQ(zr::descriptor_length(r.with_signature, r.wide), r.length);
        zr::descriptor d{};
        ASSERT_TRUE(zr::read_descriptor(b.data(), b.size(), r.with_signature, r.wide, &d));
        EXPECT_EQ(d.crc, 0x1C2B3A49u);
        EXPECT_EQ(d.packed, packed);
        EXPECT_EQ(d.plain, plain);
        EXPECT_FALSE(zr::read_descriptor(b.data(), b.size() - 1, r.with_signature, r.wide, &d));
    }
}

TEST(ZipRecords, ExtraBlocksAndTheirZip64FieldsAsWritersLayThem) {
    // A field: its tag, its length, then length bytes, the k-th 8 bytes holding first + k.
    auto field = [](Bytes &b, const uint16_t tag, const uint16_t length, const unsigned char first = 1) {
        records_put(b, tag, 2);
        records_put(b, length, 2);
        // A length of 16 gives the little-endian values 1 and 2. A length of 28 gives 1, 2, 3 and
        // a last four bytes holding 4, where the disk number stands.
        for (uint16_t k = 0; k < length; k++)
            b.push_back(k % 8 == 0 ? (unsigned char)(first + k / 8) : 0);
    };
    // The marker for a value that the header leaves to the zip64 field.
    const uint64_t W = zr::IN_ZIP64;
    struct Row {
        const char *what;
        std::function<void(Bytes &)> block;
        // Independent of taken: a zip64 field found before the block breaks off is still used,
        // while one behind the break is not found.
        bool whole;
        // The offset of the field's data, past its 4 bytes of tag and length, so a real one is
        // never 0. In the zip -fz row it is (4 + 5) + (4 + 11) + 4 = 28.
        size_t zip64_at; // 0: none
        bool local_header;
        // In a central entry only values given as W use up 8 bytes of the field, in order: {W, 9,
        // W} becomes {1, 9, 2}. In a local header a 16-byte field replaces both sizes, even {7,
        // 9}.
        zr::wide_values given;
        // False only when a field is there but too short for the values marked W. With no field
        // the answer is true and W stays in place, so a caller has to look for it.
        bool taken;
        zr::wide_values expected;
    } rows[] = {
        {"no extra block", [](Bytes &) {}, true, 0, false, {W, 5, 6}, true, {W, 5, 6}},
        {"times and owner, then zip64 with both sizes (zip -fz)",
         [&](Bytes &b) { field(b, 0x5455, 5), field(b, 0x7875, 11), field(b, 1, 16); }, true, 28, true, {7, W, 0},
         true, {1, 2, 0}},
        {"local header: a 16-byte field gives both sizes whatever the header says",
         [&](Bytes &b) { field(b, 1, 16); }, true, 4, true, {7, 9, 0}, true, {1, 2, 0}},
        {"local header: only the packed size, in an 8-byte field", [&](Bytes &b) { field(b, 1, 8); }, true, 4, true,
         {7, W, 0}, true, {7, 1, 0}},
        {"local header: both sizes sent, the field holds one", [&](Bytes &b) { field(b, 1, 8); }, true, 4, true,
         {W, W, 0}, false, {1, W, 0}},
        {"central entry: the offset alone", [&](Bytes &b) { field(b, 1, 8); }, true, 4, false, {7, 9, W}, true,
         {7, 9, 1}},
        {"central entry: plain size, then the offset", [&](Bytes &b) { field(b, 1, 16); }, true, 4, false, {W, 9, W},
         true, {1, 9, 2}},
        {"central entry: all three", [&](Bytes &b) { field(b, 1, 28); }, true, 4, false, {W, W, W}, true, {1, 2, 3}},
        {"central entry: the offset missing", [&](Bytes &b) { field(b, 1, 16); }, true, 4, false, {W, W, W}, false,
         {1, 2, W}},
        {"a second zip64 field is another field", [&](Bytes &b) { field(b, 1, 8), field(b, 1, 16, 5); }, true, 4, false,
         {7, W, 6}, true, {7, 1, 6}},
        {"zip64 first, then a field past the block",
         [&](Bytes &b) { field(b, 1, 8), records_put(b, 0x5455, 2), records_put(b, 9, 2), b.push_back(1); }, false, 4,
         false, {7, W, 6}, true, {7, 1, 6}},
        {"a field past the block before zip64", [&](Bytes &b) { records_put(b, 0x5455, 2), records_put(b, 40, 2),
                                                                field(b, 1, 8); },
         false, 0, false, {7, W, 6}, true, {7, W, 6}},
        {"three bytes after the last field", [&](Bytes &b) { field(b, 1, 8), b.push_back(1), b.push_back(0),
                                                             b.push_back(0); },
         false, 4, false, {7, W, 6}, true, {7, 1, 6}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Bytes b;
        r.block(b);
        const zr::extra_block x = zr::walk_extra(b.data(), b.size());
        EXPECT_EQ(x.whole, r.whole);
        // x.zip64 points into b, so b must stay alive and unchanged while x is used.
        EXPECT_EQ(x.zip64 == nullptr ? 0 : (size_t)(x.zip64 - b.data()), r.zip64_at);
        if (x.zip64 != nullptr) {
            // The length stands in the two bytes before the data: for data at 28 it is read at 26
            // and gives 16.
            EXPECT_EQ(x.zip64_length, records_le(b, r.zip64_at - 2, 2));
        }
        // Works on a copy, as take_zip64 writes into it. The values are compared after a refusal
        // too: {W, W, 0} with an 8-byte field is left as {1, W, 0}.
        zr::wide_values v = r.given;
        EXPECT_EQ(zr::take_zip64(x, r.local_header, &v), r.taken);
        EXPECT_EQ(v.plain, r.expected.plain);
        EXPECT_EQ(v.packed, r.expected.packed);
        EXPECT_EQ(v.local, r.expected.local);
    }
}

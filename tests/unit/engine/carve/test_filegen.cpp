// The signature index (registration order, build, lookup on crafted buffers) and the
// helpers shared by the format units (size checks, footer search, newlines, renames,
// headers met inside a file in progress).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "carve/filegen.h"
#include "logcapture.h"

namespace {

// ---------------------------------------------------------------------------------------
// A small format list whose records register the signatures a test chooses.
// ---------------------------------------------------------------------------------------
struct TestSig {
    // Position of the first signature byte, counted from the start of the buffer given to the
    // lookup.
    uint32_t offset;
    // A std::string so that a signature may hold zero bytes. Registration passes a pointer to
    // these bytes, so the string must stay unmoved and unchanged while the index exists.
    std::string bytes;
    std::string name;
};

// Signatures by the address of their format record. This table owns the bytes that the index
// entries point to, so it may be cleared only after free_header_check.
std::map<const file_hint_t *, std::vector<TestSig>> g_sigs;
std::vector<std::string> g_calls;   // names of the header checks called, in order
std::map<std::string, int> g_answer; // what each header check answers (default 1)
// Keyed by the address of the registered bytes, not by their content, so two signatures with the
// same bytes keep separate names.
std::map<const unsigned char *, std::string> g_names;

// An address that was not registered gives an empty name, because operator[] inserts one.
std::string name_of(const unsigned char *value) { return g_names[value]; }

int recording_check(const unsigned char *, const unsigned int, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new);

// The index entry recording_check answered for last, or null at the start of a lookup. It lets the
// next call in the same lookup resume after that entry.
const file_check_t *g_current = nullptr;

// Registration callback shared by the test formats. It finds its signatures through the format
// record in file_stat, so the table must be filled before init_file_stats runs.
void register_from_table(file_stat_t *file_stat) {
    for (const TestSig &s : g_sigs[file_stat->file_hint]) {
        const unsigned char *value = reinterpret_cast<const unsigned char *>(s.bytes.data());
        g_names[value] = s.name;
        // The length comes from the string's size, so zero bytes inside or at the end of a
        // signature count.
        register_header_check(s.offset, value, static_cast<unsigned int>(s.bytes.size()),
                              recording_check, file_stat);
    }
}

// The header check of every test signature: it knows which signature matched from the
// bytes of the buffer at each candidate, so it records every signature whose bytes are
// there and answers for the first such one not yet called at this lookup.
int recording_check(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    (void)buffer_size;
    // Find the signature being tried: the bucket walk calls checks in index order, so the
    // caller passes through index entries; identify it by scanning the index for the
    // entry after the last one called.
    struct mv_list_head *npos;
    // With no entry called yet, the first match is taken. Otherwise entries are skipped up to and
    // including g_current.
    bool seen_current = g_current == nullptr;
    mv_list_for_each(npos, &file_check_list.list) {
        file_check_list_t *node = mv_list_entry(npos, file_check_list_t, list);
        // Nodes are walked by rising offset, so the first one past the buffer ends the walk. The
        // test must come before buffer[node->offset] is read just below.
        if (node->offset >= buffer_size)
            break;
        // A node has one list per byte value. Only the list for the byte found in the buffer at
        // the node's offset can hold a match.
        struct mv_list_head *bucket = &node->file_checks[buffer[node->offset]].list;
        struct mv_list_head *pos;
        mv_list_for_each(pos, bucket) {
            file_check_t *fc = mv_list_entry(pos, file_check_t, list);
            if (!seen_current) {
                // The last entry called is itself skipped too: the flag changes here, but the
                // continue below still applies to this entry.
                if (fc == g_current)
                    seen_current = true;
                continue;
            }
            // The sum is made in 64 bits so it cannot wrap. With offset 65534 and length 4 it is
            // 65538, so a 65536-byte buffer is turned down before memcmp reads past its end.
            if (static_cast<uint64_t>(fc->offset) + fc->length > buffer_size ||
                std::memcmp(buffer + fc->offset, fc->value, fc->length) != 0)
                continue;
            // Set before answering, so that after a refusal the next call goes on from the
            // following entry instead of finding this one again.
            g_current = fc;
            const std::string name = name_of(fc->value);
            g_calls.push_back(name);
            // count is asked first because g_answer[name] alone would insert 0, a refusal, for a
            // name the test did not set.
            const int answer = g_answer.count(name) ? g_answer[name] : 1;
            if (answer != 0) {
                // The reset has to come before the extension is set, since it clears that field
                // too.
                reset_file_recovery(file_recovery_new);
                file_recovery_new->extension = "test";
            }
            return answer;
        }
    }
    // Reached when no entry after g_current matches the buffer, which means the lookup called a
    // check whose bytes are not there. The failure is recorded without stopping, so a refusal is
    // still returned.
    ADD_FAILURE() << "header check called with no matching signature";
    return 0;
}

// Fixture that builds an index from a list of formats, shows it as text and looks up crafted
// buffers. The index and the g_ tables are global, so TearDown must empty them or the next test
// would see old entries.
class SignatureIndex : public ::testing::Test {
protected:
    void TearDown() override {
        // The index goes first: its entries point to the statistics and to the bytes in g_sigs,
        // both released below.
        free_header_check();
        // The array from init_file_stats belongs to the caller and is released with free. A null
        // pointer is harmless here.
        free(stats_);
        g_sigs.clear();
        g_calls.clear();
        g_answer.clear();
        g_names.clear();
        g_current = nullptr;
    }
    // Builds the index of formats, each with its signatures, all enabled.
    void build(const std::vector<std::vector<TestSig>> &formats) {
        // The vector gets its full size at once, so the addresses taken below as table keys and
        // row pointers stay valid.
        hints_.assign(formats.size(), file_hint_t{"x", "", 0, 1, 1, register_from_table});
        rows_.clear();
        for (size_t i = 0; i < formats.size(); i++) {
            // This copies the signatures into the global table. The caller's list is usually a
            // temporary that is gone after the call, while the index needs the bytes until it is
            // freed.
            g_sigs[&hints_[i]] = formats[i];
            rows_.push_back({&hints_[i], 1});
        }
        // A row without a format record closes the list.
        rows_.push_back({nullptr, 0});
        stats_ = init_file_stats(rows_.data());
    }
    // The index as text: "offset:byte=sig,sig;..." per node.
    static std::string layout() {
        // Nodes and entries appear in index order, which lets a test check order and grouping with
        // one comparison. Signature "BM" named A at offset 0 reads "0:B=A,; ".
        std::string out;
        struct mv_list_head *npos;
        mv_list_for_each(npos, &file_check_list.list) {
            const file_check_list_t *node = mv_list_entry(npos, file_check_list_t, list);
            out += std::to_string(node->offset) + ":";
            for (unsigned int b = 0; b < 256; b++) {
                const struct mv_list_head *bucket = &node->file_checks[b].list;
                // An empty circular list points to itself. Skipping these keeps the text to the
                // byte values in use.
                if (bucket->next == bucket)
                    continue;
                out += std::string(1, static_cast<char>(b)) + "=";
                // The list is walked by hand because the node is const. The cast only satisfies
                // mv_list_entry, and nothing is changed through it.
                for (const struct mv_list_head *pos = bucket->next; pos != bucket; pos = pos->next)
                    out += name_of(mv_list_entry(const_cast<struct mv_list_head *>(pos), file_check_t,
                                                 list)->value) + ",";
                out += ";";
            }
            out += " ";
        }
        return out;
    }
    // Looks up the buffer as a fresh attempt and returns the accepted entry, or null. The record
    // the check fills in is dropped, so tests judge by the entry and by g_calls.
    file_check_t *lookup(const std::vector<unsigned char> &buffer, file_recovery_t *current) {
        // Without this, recording_check would skip the entries up to the last one called in an
        // earlier lookup.
        g_current = nullptr;
        file_recovery_t fresh{};
        return header_check_lookup(buffer.data(), static_cast<unsigned int>(buffer.size()), 0, current,
                                   &fresh);
    }

    // Kept as a member because the rows, the statistics and the keys of g_sigs refer to these
    // records by address.
    std::vector<file_hint_t> hints_;
    std::vector<file_enable_t> rows_;
    file_stat_t *stats_ = nullptr;
};

// Makes a buffer with the given texts at the given offsets. Nothing checks the bounds, so size
// must cover the end of the last part.
std::vector<unsigned char> block_with(std::initializer_list<std::pair<size_t, std::string>> parts,
                                      size_t size = 65536) {
    // The filler is neither zero nor a letter, so the bytes around the parts do not match a test
    // signature by accident.
    std::vector<unsigned char> b(size, 0xEE);
    for (const auto &p : parts)
        std::memcpy(b.data() + p.first, p.second.data(), p.second.size());
    return b;
}

// A and B both start at offset 0 and share a node under their first bytes. C covers bytes 8 to 17
// and not byte 0, so it needs a second node.
TEST_F(SignatureIndex, WorkedExampleGivesTwoNodes) {
    LogCapture log;
    build({{{0, "BM", "A"}}, {{0, "MZ", "B"}}, {{8, "AHNENBLATT", "C"}}});
    EXPECT_EQ(layout(), "0:B=A,;M=B,; 8:A=C,; ");
    EXPECT_NE(log.text().find("3 first-level signatures enabled\n"), std::string::npos);
    // The build empties the list of registrations, leaving the signatures reachable through the
    // index alone.
    EXPECT_TRUE(mv_list_empty(&file_check_plist));
}

TEST_F(SignatureIndex, NoFormatEnabledGivesOnlyTheClosingRecordAndAnEmptyIndex) {
    LogCapture log;
    // Both rows start out empty because hint is declared after them. Row 0 is then filled in as
    // disabled and row 1 stays the closing row.
    file_enable_t rows[2] = {{nullptr, 0}, {nullptr, 0}};
    file_hint_t hint{"x", "", 0, 1, 1, register_from_table};
    rows[0] = {&hint, 0};
    stats_ = init_file_stats(rows);
    // A disabled row gets no record, so the closing record is already at position 0.
    EXPECT_EQ(stats_[0].file_hint, nullptr);
    EXPECT_EQ(header_check_node_count(), 0u);
    EXPECT_NE(log.text().find("0 first-level signatures enabled\n"), std::string::npos);
}

// The formats have no registration callback here, which init_file_stats must accept.
TEST_F(SignatureIndex, StatisticsFollowTheEnabledRowsInListOrder) {
    file_hint_t a{"a", "", 0, 1, 1, nullptr}, b{"b", "", 0, 1, 1, nullptr}, c{"c", "", 0, 1, 1, nullptr};
    // Any value other than 0 enables a row, so 7 counts like 1, and c follows a directly because b
    // is left out.
    file_enable_t rows[] = {{&a, 1}, {&b, 0}, {&c, 7}, {nullptr, 0}};
    stats_ = init_file_stats(rows);
    EXPECT_EQ(stats_[0].file_hint, &a);
    EXPECT_EQ(stats_[1].file_hint, &c);
    EXPECT_EQ(stats_[2].file_hint, nullptr);
    EXPECT_EQ(stats_[0].recovered + stats_[0].not_recovered + stats_[1].recovered, 0u);
}

TEST_F(SignatureIndex, SignatureCoveringALaterNodeJoinsItByItsByteThere) {
    // D (offset 6, 4 bytes) covers the node made for C at 8: it joins it under its byte
    // at 8 ('Z'), and the index keeps one node.
    build({{{6, "XYZW", "D"}}, {{8, "AB", "C"}}});
    EXPECT_EQ(layout(), "8:A=C,;Z=D,; ");
    // Byte 8 of the buffer is 'Z', which leads to D's list in the node at 8. The comparison must
    // then start at D's own offset 6, not at the node's.
    auto hit = lookup(block_with({{6, "XYZW"}}), nullptr);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(name_of(hit->value), "D");
}

TEST_F(SignatureIndex, LongerPrefixFirstAndIdenticalSignaturesLaterRegisteredFirst) {
    build({{{0, "AB", "short"}}, {{0, "ABC", "long"}}, {{0, "AB", "short2"}}});
    // In the bucket: the longer first, then of the identical two the later-registered.
    EXPECT_EQ(layout(), "0:A=long,short2,short,; ");
    // Refusing the first two makes the lookup go on through the whole list, so g_calls shows the
    // complete order of trial.
    g_answer["long"] = 0;
    g_answer["short2"] = 0;
    auto hit = lookup(block_with({{0, "ABC"}}), nullptr);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(name_of(hit->value), "short");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"long", "short2", "short"}));
}

TEST_F(SignatureIndex, LookupTriesOnlyMatchingBytesAndStopsAtTheFirstAcceptance) {
    build({{{0, "BM", "bmp"}}, {{0, "MZ", "exe"}}, {{257, "ustar", "tar"}}});
    // Both "MZ" and "ustar" are present, but the check for the lower offset accepts, so the one
    // for "tar" must not be called.
    file_check_t *hit = lookup(block_with({{0, "MZ"}, {257, "ustar"}}), nullptr);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(name_of(hit->value), "exe");
    // The entry leads to the statistics of its own format: "exe" comes from the second row, hence
    // position 1.
    EXPECT_EQ(hit->file_stat, &stats_[1]);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"exe"}));

    g_calls.clear();
    // A refusal must send the lookup on to the next node, here the one at 257.
    g_answer["exe"] = 0;
    hit = lookup(block_with({{0, "MZ"}, {257, "ustar"}}), nullptr);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(name_of(hit->value), "tar");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"exe", "tar"}));

    g_calls.clear();
    // "MY" shares its first byte with "MZ", and "ustaR" differs from "ustar" in its last byte
    // alone. A match on the index byte is not enough for a check to be called.
    EXPECT_EQ(lookup(block_with({{0, "MY"}, {257, "ustaR"}}), nullptr), nullptr);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(SignatureIndex, SignaturesWithZeroBytesMatchOnlyTheirWholeBytes) {
    // The look-up turns candidates away on one byte first: zero bytes at the end, inside
    // or everywhere in a signature must still be compared whole.
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes. As plain literals these would end at their first zero
    // when turned into strings.
    build({{{0, "\0\0\0\0"s, "allzero"}},
           {{0, "\0\0\x01\xBA\0\0"s, "tailzeros"}},
           {{0, "\0\x7F\0\x7F\0"s, "inner"}}});
    // Each buffer head comes with the checks it must lead to. Those with an empty list differ from
    // a signature in one byte: at the end, in the middle or at the start.
    const struct {
        std::string head;
        std::vector<std::string> calls;
    } cases[] = {
        {std::string(8, '\0'), {"allzero"}},
        {"\0\0\x01\xBA\0\0"s, {"tailzeros"}},
        {"\0\0\x01\xBA\0\x01"s, {}},
        {"\0\0\x02\xBA\0\0"s, {}},
        {"\x01\0\x01\xBA\0\0"s, {}},
        {"\0\x7F\0\x7F\0"s, {"inner"}},
        {"\0\x7F\x01\x7F\0"s, {}},
        {"\0\x7E\0\x7F\0"s, {}},
    };
    for (const auto &c : cases) {
        g_calls.clear();
        // The bytes after the head are 0xEE, so a signature cannot be completed by zeros that
        // follow the head by chance.
        std::vector<unsigned char> block(512, 0xEE);
        std::memcpy(block.data(), c.head.data(), c.head.size());
        file_check_t *hit = lookup(block, nullptr);
        EXPECT_EQ(g_calls, c.calls) << "head of " << c.head.size() << " bytes";
        // Every check accepts by default, so an entry must come back exactly when a call is
        // expected.
        EXPECT_EQ(hit != nullptr, !c.calls.empty());
    }
}

TEST_F(SignatureIndex, SignaturesBeyondTheGivenBytesAreNeverCompared) {
    // A user signature may lie anywhere: one that ends past the buffer must not be read.
    build({{{65534, "WXYZ", "far"}}, {{70000, "Q", "farther"}}, {{0, "BM", "bmp"}}});
    // The last two bytes become 'W' and 'X', the first half of "WXYZ" at 65534. The other half
    // would lie at 65536 and 65537, outside the buffer, so only the length rules out a match.
    std::vector<unsigned char> exact(65536, 'W');
    exact[65535] = 'X';
    // This test calls header_check_lookup directly, so it must do the reset that lookup()
    // otherwise does.
    g_current = nullptr;
    file_recovery_t fresh{};
    EXPECT_EQ(header_check_lookup(exact.data(), 65536, 0, nullptr, &fresh), nullptr);
    EXPECT_TRUE(g_calls.empty());
    // With more bytes it matches.
    auto big = block_with({{65534, "WXYZ"}}, 65538);
    // The buffer now ends exactly where "far" does, at 65534 + 4 = 65538. The signature at 70000
    // still lies beyond it.
    auto hit = lookup(big, nullptr);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(name_of(hit->value), "far");
}

TEST_F(SignatureIndex, FreeEmptiesTheIndexAndAllowsANewBuild) {
    build({{{0, "BM", "A"}}, {{100, "xyz", "B"}}});
    EXPECT_EQ(header_check_node_count(), 2u);
    free_header_check();
    EXPECT_EQ(header_check_node_count(), 0u);
    // build() overwrites stats_, so the first array has to be released before the second build.
    free(stats_);
    stats_ = nullptr;
    // The old signatures may go now because the index that pointed to their bytes has been freed.
    g_sigs.clear();
    build({{{3, "Q", "A"}}});
    EXPECT_EQ(layout(), "3:Q=A,; ");
}

// Checks the registration list before an index is built. Identical signatures stay in registration
// order here, whereas in an index list the later one comes first. The check callback may be null
// because no lookup is made.
TEST(SignatureRegistration, OrderByOffsetThenBytesThenLongerFirst) {
    static const unsigned char s1[] = "AB", s2[] = "ABC", s3[] = "AA", s4[] = "Z";
    file_stat_t st{};
    register_header_check(5, s4, 1, nullptr, &st);
    register_header_check(0, s1, 2, nullptr, &st);
    register_header_check(0, s2, 3, nullptr, &st);
    register_header_check(0, s3, 2, nullptr, &st);
    register_header_check(0, s1, 2, nullptr, &st); // a tie goes after its equal
    // Offsets and bytes are copied out so that the list can be freed before the comparison,
    // whatever its result.
    std::vector<std::pair<uint32_t, std::string>> got;
    struct mv_list_head *pos;
    mv_list_for_each(pos, &file_check_plist) {
        const file_check_t *fc = mv_list_entry(pos, file_check_t, list);
        got.emplace_back(fc->offset, std::string(reinterpret_cast<const char *>(fc->value), fc->length));
    }
    free_header_check();
    EXPECT_TRUE(mv_list_empty(&file_check_plist));
    // "Z" was registered first but goes last because of its offset 5. At offset 0, "AA" sorts
    // before "AB", and "ABC" goes ahead of its own prefix "AB".
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, std::string>>{
                       {0, "AA"}, {0, "ABC"}, {0, "AB"}, {0, "AB"}, {5, "Z"}}));
}

TEST(FileRecoveryReset, ResetClearsAllButTheBlockSize) {
    file_recovery_t fr;
    // Filling the record with a non-zero pattern makes a field that the reset forgets show up
    // below.
    std::memset(&fr, 0x5A, sizeof(fr));
    fr.blocksize = 4096;
    reset_file_recovery(&fr);
    EXPECT_EQ(fr.blocksize, 4096u);
    EXPECT_STREQ(fr.filename, "");
    // The list head must be a usable empty list, linked to itself, and not merely zeroed.
    EXPECT_TRUE(mv_list_empty(&fr.location.list));
    EXPECT_EQ(fr.location.start, 0u);
    EXPECT_EQ(fr.location.end, 0u);
    EXPECT_EQ(fr.file_stat, nullptr);
    EXPECT_EQ(fr.handle, nullptr);
    EXPECT_EQ(fr.extension, nullptr);
    EXPECT_EQ(fr.data_check, nullptr);
    EXPECT_EQ(fr.file_check, nullptr);
    EXPECT_EQ(fr.file_rename, nullptr);
    EXPECT_EQ(fr.time, 0);
    // The bitwise OR is 0 only when all of these fields are 0.
    EXPECT_EQ(fr.file_size | fr.min_filesize | fr.offset_ok | fr.offset_error | fr.extra |
                  fr.calculated_file_size | fr.checkpoint_offset,
              0u);
    EXPECT_EQ(fr.checkpoint_status, 0);
    EXPECT_EQ(fr.flags, 0u);
    // The rename tests rely on this size: 2047 characters and the terminating zero fill the name.
    static_assert(sizeof(fr.filename) == 2048 && sizeof(fr.time) == 4);
}

// ---------------------------------------------------------------------------------------
// Size callbacks
// ---------------------------------------------------------------------------------------
TEST(SizeCallbacks, AgainstTheAnnouncedSize) {
    struct Case {
        // The size found and the size announced, then the result of each callback. Against 1000, a
        // size of 999 is rejected with 0 by the first two and kept by file_check_size_max. A size
        // of 1512 is cut to 1000 by the first and last and kept by file_check_size_min.
        uint64_t size, calculated, check, min, max;
    } cases[] = {
        {1000, 1000, 1000, 1000, 1000},
        {999, 1000, 0, 0, 999},
        {1512, 1000, 1000, 1512, 1000},
    };
    for (const Case &c : cases) {
        file_recovery_t fr{};
        fr.calculated_file_size = c.calculated;
        fr.file_size = c.size;
        file_check_size(&fr);
        EXPECT_EQ(fr.file_size, c.check) << c.size;
        // Each callback overwrites file_size, so the starting value is put back before the next
        // one.
        fr.file_size = c.size;
        file_check_size_min(&fr);
        EXPECT_EQ(fr.file_size, c.min) << c.size;
        fr.file_size = c.size;
        file_check_size_max(&fr);
        EXPECT_EQ(fr.file_size, c.max) << c.size;
    }
    file_recovery_t fr{};
    fr.calculated_file_size = 1000;
    fr.file_size = 487; // 487 + 512 = 999
    EXPECT_EQ(data_check_size(nullptr, 1024, &fr), DC_CONTINUE);
    // Half of the 1024-byte buffer counts as new data, and 488 + 512 = 1000 reaches the announced
    // size, so the file is complete.
    fr.file_size = 488;
    EXPECT_EQ(data_check_size(nullptr, 1024, &fr), DC_STOP);
}

// ---------------------------------------------------------------------------------------
// Footer search, newlines
// ---------------------------------------------------------------------------------------
struct Stream {
    // A temporary file that disappears when it is closed.
    FILE *f = tmpfile();
    // Writing leaves the position at the end of the data, so the code under test has to move it
    // before it reads.
    explicit Stream(const std::string &bytes) { fwrite(bytes.data(), 1, bytes.size(), f); }
    ~Stream() { fclose(f); }
};

// Runs file_search_footer on a temporary file and returns the size it sets, 0 meaning rejected.
// file_size is separate from the data's length so that a search can begin before the real end.
uint64_t footer_size(const std::string &data, const std::string &footer, unsigned int extra,
                     uint64_t file_size) {
    Stream s(data);
    file_recovery_t fr{};
    fr.handle = s.f;
    fr.file_size = file_size;
    file_search_footer(&fr, footer.data(), static_cast<unsigned int>(footer.size()), extra);
    return fr.file_size;
}

TEST(FooterSearch, BackwardSearchCases) {
    const std::string filler(5000, 'a');
    std::string twice = filler + "YZ" + filler + "YZ" + filler;
    // The footers begin at 5000 and 10002. The search starts at the end, so the second one wins
    // and the file ends after it, at 10004.
    EXPECT_EQ(footer_size(twice, "YZ", 0, twice.size()), 2 * 5000 + 4u);
    // Across the 4096 boundary.
    std::string straddle(8192, 'a');
    // The footer fills bytes 4094 to 4097, two on each side of 4096, so it is found only if the
    // search joins neighbouring chunks.
    straddle.replace(4094, 4, "ABCD");
    EXPECT_EQ(footer_size(straddle, "ABCD", 0, 8192), 4098u);
    // Across the boundary of the first, partial chunk.
    std::string partial(4100, 'a');
    // The same position in a 4100-byte file, where the piece after 4096 is just 4 bytes long.
    partial.replace(4094, 4, "ABCD");
    EXPECT_EQ(footer_size(partial, "ABCD", 0, 4100), 4098u);
    // extra_length: the footer then that many bytes.
    EXPECT_EQ(footer_size(twice, "YZ", 10, twice.size()), 2 * 5000 + 4u + 10u);
    // Missing, or only at stream offset 0: rejected.
    EXPECT_EQ(footer_size(filler, "YZ", 0, filler.size()), 0u);
    // The footer is present here, but a match at the very start does not count.
    EXPECT_EQ(footer_size("YZ" + filler, "YZ", 0, 5002), 0u);
    // extra_length at or above the size leaves the file as it was.
    EXPECT_EQ(footer_size(twice, "YZ", 100, 100), 100u);
    // A footer past file_size - extra_length is not found...
    EXPECT_EQ(footer_size(filler + "YZ", "YZ", 0, 5001), 0u);
    // ...unless its bytes past that point are zeros: a file ending in 60 EA gains two.
    std::string arj = filler + "\x60\xEA";
    // The data holds 60 EA at 5000 and ends at 5002. The four-byte footer matches with two zeros
    // past the end, which gives 5004. The explicit length 4 keeps those zeros in the footer
    // string.
    EXPECT_EQ(footer_size(arj, std::string("\x60\xEA\x00\x00", 4), 0, arj.size()), arj.size() + 2);
}

// Both searches return the offset where the footer begins, or 0 when they find none.
// file_rsearch_front_end goes forward from the given offset and file_rsearch goes backward from
// it.
TEST(FooterSearch, ForwardSearchFromAnOffset) {
    std::string data(9000, 'a');
    data.replace(6000, 2, "YZ");
    Stream s(data);
    EXPECT_EQ(file_rsearch_front_end(s.f, 5000, "YZ", 2), 6000u);
    // Starting at 6001 skips the 'Y' at 6000, so the footer is no longer whole.
    EXPECT_EQ(file_rsearch_front_end(s.f, 6001, "YZ", 2), 0u);
    EXPECT_EQ(file_rsearch(s.f, 9000, "YZ", 2), 6000u);
    // The footer occupies 6000 and 6001, so a search that ends before 6001 sees just its first
    // byte.
    EXPECT_EQ(file_rsearch(s.f, 6001, "YZ", 2), 0u);
}

TEST(FileAllowNl, ModesAndLineEnds) {
    struct Case {
        const char *after;
        unsigned int mode;
        // How many bytes the line end adds to the file. A lone "\r" adds nothing in mode 3 but 1
        // in mode 7, and "\r\n" adds 2 when it is taken as a pair.
        uint64_t added;
    } cases[] = {
        {"\nx", NL_BARENL, 1},  {"\nx", NL_CRLF, 0},        {"\r\nx", NL_CRLF, 2},
        {"\r\nx", 7, 2},        {"\rx", 3, 0},              {"\rx", 7, 1},
        {"\r", NL_BARECR, 1},   {"x", 7, 0},                {"", 7, 0},
    };
    for (const Case &c : cases) {
        Stream s(std::string("body") + c.after);
        file_recovery_t fr{};
        fr.handle = s.f;
        // The size is the length of "body", so the line end is looked for right after it.
        fr.file_size = 4;
        file_allow_nl(&fr, c.mode);
        EXPECT_EQ(fr.file_size, 4 + c.added) << c.after << " mode " << c.mode;
    }
}

// ---------------------------------------------------------------------------------------
// Renames
// ---------------------------------------------------------------------------------------
std::string renamed(const char *name, const std::string &text, const char *new_ext, int append,
                    const char **ext_out = nullptr, int offset = 0) {
    file_recovery_t fr{};
    std::strcpy(fr.filename, name);
    // A recognisable value, so that a test can tell whether file_rename replaced the extension
    // field.
    fr.extension = "old";
    // An empty text is passed as a null pointer with size 0, which must be accepted as having no
    // name to add.
    file_rename(&fr, text.empty() ? nullptr : text.data(), static_cast<int>(text.size()), offset,
                new_ext, append);
    if (ext_out)
        *ext_out = fr.extension;
    return fr.filename;
}

TEST(FileRename, NamesFromContent) {
    // The text goes between the base name and the extension after an underscore, and its space
    // becomes an underscore too. With append set to 1 the old extension stays.
    EXPECT_EQ(renamed("N.doc", "My Report", nullptr, 1), "N_My_Report.doc");
    // No character of this text can be used, so not even the joining underscore is added.
    EXPECT_EQ(renamed("N.doc", "**", nullptr, 1), "N.doc");
    // With append set to 0 and no new extension, the old one is dropped.
    EXPECT_EQ(renamed("N.doc", "My Report", nullptr, 0), "N_My_Report");
    // The base name ends at its first dot and the last extension is kept, so ".tar" is lost. The
    // dot in the directory ".0" does not count.
    EXPECT_EQ(renamed(".0/f0000007.tar.gz", "pkg-1.0", nullptr, 1), ".0/f0000007_pkg-1.0.gz");
    EXPECT_EQ(renamed(".0/f0000007", "a/b\\c:d", nullptr, 1), ".0/f0000007_a_b_c_d");
    // The text ends at its first zero byte, although its size says 5.
    EXPECT_EQ(renamed(".0/f0000007.x", std::string("ab\0cd", 5), nullptr, 1), ".0/f0000007_ab.x");
    // Underscores and spaces at the end of the text are trimmed.
    EXPECT_EQ(renamed(".0/f0000007.x", "text__ ", nullptr, 1), ".0/f0000007_text.x");
    // Text at or past the buffer's end is not used.
    EXPECT_EQ(renamed("N.doc", "abc", nullptr, 1, nullptr, 3), "N.doc");
    const char *ext = nullptr;
    // A new extension goes both into the name and into the record's extension field.
    EXPECT_EQ(renamed(".0/f1.rpm", "bash-5.2", "rpm", 0, &ext), ".0/f1_bash-5.2.rpm");
    EXPECT_STREQ(ext, "rpm");
    EXPECT_EQ(renamed(".0/f1.x", "", nullptr, 1, &ext), ".0/f1.x");
    EXPECT_STREQ(ext, "old");
}

TEST(FileRename, NegativeSizeAndOverlongNamesChangeNothing) {
    file_recovery_t fr{};
    std::strcpy(fr.filename, "N.doc");
    EXPECT_EQ(file_rename(&fr, "abc", -1, 0, "x", 0), -1);
    EXPECT_STREQ(fr.filename, "N.doc");
    const std::string long_text(3000, 'a');
    const char *ext = nullptr;
    // 3000 characters do not fit, and the refusal must leave the extension field alone as well as
    // the name.
    EXPECT_EQ(renamed("N.doc", long_text, "zip", 0, &ext), "N.doc");
    EXPECT_STREQ(ext, "old");
    // The text is cut where the name reaches 2047 characters.
    EXPECT_EQ(renamed("N.doc", std::string(2045, 'b'), nullptr, 0).size(), 2047u);
    // One character more would make 2048, so the name stays as it was.
    EXPECT_EQ(renamed("N.doc", std::string(2046, 'b'), nullptr, 0), "N.doc");
}

TEST(FileRename, UnicodeRecordsTheNameAndTouchesNoFile) {
    EngineTempDir dir;
    // A real file under the recorded name, to show that the rename changes the record and not the
    // disk.
    const std::string victim = dir.path("f1.doc");
    EngineTempDir::write(victim, "keep");
    file_recovery_t fr{};
    std::snprintf(fr.filename, sizeof(fr.filename), "%s", victim.c_str());
    // Two bytes per character, low byte first, ending in a zero character. The size passed below
    // is in bytes, so 6 here.
    const char text[] = {'A', 0, 'B', 0, 0, 0};
    EXPECT_EQ(file_rename_unicode(&fr, text, sizeof(text), 0, nullptr, 1), 0);
    EXPECT_EQ(std::string(fr.filename), dir.path("f1_AB.doc"));
    EXPECT_EQ(EngineTempDir::read(victim), "keep");
    // The text's separators and the new extension stay inside one name; the extension
    // field is kept.
    const char path[] = {'.', 0, '.', 0, '/', 0, 'x', 0, 0, 0};
    fr.extension = "doc";
    // This rename works on the result of the first one. The base is now "f1_AB", and the text
    // "../x" becomes ".._x" because its slash is replaced.
    EXPECT_EQ(file_rename_unicode(&fr, path, sizeof(path), 0, "txt", 0), 0);
    EXPECT_EQ(std::string(fr.filename), dir.path("f1_AB_.._x.txt"));
    EXPECT_STREQ(fr.extension, "doc");
    EXPECT_EQ(file_rename_unicode(&fr, path, -1, 0, nullptr, 1), -1);
}

// ---------------------------------------------------------------------------------------
// Headers inside a file in progress
// ---------------------------------------------------------------------------------------
TEST(HeaderIgnored, KeepsTheFirstAndClears) {
    file_recovery_t a{}, b{}, zero{};
    a.location.start = 4096;
    b.location.start = 8192;
    // The recorded offset is global, so it is cleared first in case another test left a value.
    header_ignored(nullptr);
    header_ignored(&a);
    // A second header does not replace the recorded one: going back must lead to the earliest
    // header skipped.
    header_ignored(&b);
    EXPECT_EQ(offset_skipped_header, 4096u);
    // A candidate that starts at 0 clears the record just as null does, since 0 stands for nothing
    // recorded.
    header_ignored(&zero);
    EXPECT_EQ(offset_skipped_header, 0u);
    header_ignored(&b);
    header_ignored(nullptr);
    EXPECT_EQ(offset_skipped_header, 0u);
}

// A file check that accepts all the data, by setting the size to the end of the stream.
void check_keeps_all(file_recovery_t *fr) {
    if (my_fseek(fr->handle, 0, SEEK_END) == 0)
        fr->file_size = static_cast<uint64_t>(ftello(fr->handle));
}
void check_rejects(file_recovery_t *fr) {
    // Moving the stream makes it visible whether the caller restores the position afterwards.
    my_fseek(fr->handle, 3, SEEK_SET);
    fr->file_size = 0;
}

TEST(HeaderIgnored, AdvancedRunsTheCurrentCheckOnACopy) {
    LogCapture log;
    header_ignored(nullptr);
    Stream s("0123456789");
    file_recovery_t current{}, candidate{};
    candidate.location.start = 123456;
    current.handle = s.f;
    current.file_size = 10;

    // No file check: a new file may start.
    EXPECT_EQ(header_ignored_adv(&current, &candidate), 1);
    EXPECT_NE(log.text().find("header_ignored_adv: file_check==NULL\n"), std::string::npos);

    // The data so far already makes a valid file.
    current.file_check = check_keeps_all;
    EXPECT_EQ(header_ignored_adv(&current, &candidate), 1);
    EXPECT_EQ(current.file_size, 10u);
    EXPECT_EQ(offset_skipped_header, 0u);

    // Not yet valid: the header is ignored and recorded, the stream put back.
    current.file_check = check_rejects;
    // Position 7 differs from the 3 where check_rejects leaves the stream, so finding 7 again
    // proves it was put back.
    my_fseek(s.f, 7, SEEK_SET);
    EXPECT_EQ(header_ignored_adv(&current, &candidate), 0);
    // The check set the size to 0 on its copy, and the record of the file in progress must still
    // say 10.
    EXPECT_EQ(current.file_size, 10u);
    EXPECT_EQ(ftello(s.f), 7);
    EXPECT_EQ(offset_skipped_header, 123456u);
    header_ignored(nullptr);
}

TEST(HeaderIgnored, BackToASkippedHeader) {
    alloc_data_t head{}, a{}, b{}, c{};
    // The three ranges are linked by hand in rising order, with gaps from 1000 to 1999 and from
    // 3000 to 3999.
    INIT_MV_LIST_HEAD(&head.list);
    a.start = 0, a.end = 999, b.start = 2000, b.end = 2999, c.start = 4000, c.end = 4999;
    mv_list_add_tail(&a.list, &head.list);
    mv_list_add_tail(&b.list, &head.list);
    mv_list_add_tail(&c.list, &head.list);
    struct Case {
        uint64_t skipped;
        alloc_data_t *range;
        uint64_t offset;
    } cases[] = {
        {2500, &b, 2500}, // inside a range behind the current one
        {1500, &b, 2000}, // in a gap: the first range starting after it
        {0, &c, 4321},    // nothing recorded: nothing moves
    };
    for (const Case &k : cases) {
        // Each case begins in the last range at 4321, so a move is always backward. For 1500,
        // which lies between a and b, the result is the start of b, 2000.
        alloc_data_t *current = &c;
        uint64_t offset = 4321;
        offset_skipped_header = k.skipped;
        get_prev_location_smart(&head, &current, &offset, 0);
        EXPECT_EQ(current, k.range) << k.skipped;
        EXPECT_EQ(offset, k.offset) << k.skipped;
        // The recorded offset is used up by the call, so the same header does not cause a second
        // move back.
        EXPECT_EQ(offset_skipped_header, 0u);
    }
}

} // namespace

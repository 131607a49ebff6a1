// What a deleted file's walk writes and how it counts it, from the evidence its name's
// format gives: a text read as text as its bytes go to the sink, and the guess past a
// cluster in use written whatever vouches for it, counted as written only when something
// did. A volume in memory whose clusters the cases fill, with a format source installed for
// the test (.txt text, .jpg a fixed start and a whole-file check, .mp4 a fixed start only).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "browse/fat_dir.h"
#include "evidence/start_signature.h"
#include "memdisk.h"

// Named: the unity build joins this file with others that name their helpers alike.
namespace walk_evidence {

const uint32_t CLUSTER = 512;
const uint32_t LAST = 41; // data clusters 2 .. 41

bool ends_with(const char *name, const char *ext) {
    const size_t n = strlen(name), e = strlen(ext);
    return n >= e && strcmp(name + n - e, ext) == 0;
}

file_evidence test_evidence(const char *name) {
    if (ends_with(name, ".txt"))
        return EVIDENCE_TEXT;
    if (ends_with(name, ".jpg"))
        return EVIDENCE_WHOLE;
    if (ends_with(name, ".mp4"))
        return EVIDENCE_START;
    return EVIDENCE_NONE;
}

start_mark test_start(const char *name, const unsigned char *head, const size_t length, const uint64_t) {
    if (length < 3 || !ends_with(name, ".jpg"))
        return START_NO_SIGNATURE;
    return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF ? START_PRESENT : START_ABSENT;
}

uint64_t offset_of(const void *, const uint32_t n) { return (uint64_t)(n - 2) * CLUSTER; }
uint32_t entry_of(disk_t *, const partition_t *, const void *, const uint32_t) { return 0; }
bool in_use_of(disk_t *, const partition_t *, const void *volume, const uint32_t n) {
    return (*(const std::vector<bool> *)volume)[n];
}

bool to_string(void *context, const char *data, const uint32_t length) {
    ((std::string *)context)->append(data, length);
    return true;
}

// Every cluster's first byte names it ('A' for cluster 2).
std::vector<uint32_t> clusters_of(const std::string &bytes) {
    std::vector<uint32_t> out;
    for (size_t at = 0; at < bytes.size(); at += CLUSTER)
        out.push_back((uint8_t)bytes[at] - 'A' + 2);
    return out;
}

// The check of the guesses: counts its asks, reads the whole candidate, answers as set.
struct check_state {
    bool answer = false;
    int asks = 0;
};
bool counted_check(void *context, const uint64_t size, candidate_source source,
                   void *source_context) {
    check_state *s = (check_state *)context;
    s->asks++;
    std::string bytes;
    return source(source_context, to_string, &bytes) && bytes.size() == size && s->answer;
}

class WalkEvidence : public ::testing::Test {
protected:
    void SetUp() override {
        start_source source;
        source.evidence = test_evidence;
        source.start = test_start;
        set_start_source(source);
        // Text in every cluster: its name's letter, then lines.
        bytes_.assign((size_t)(LAST - 1) * CLUSTER, 0);
        for (uint32_t n = 2; n <= LAST; n++) {
            char *c = (char *)bytes_.data() + offset_of(nullptr, n);
            for (uint32_t i = 0; i < CLUSTER; i++)
                c[i] = i % 64 == 63 ? '\n' : (char)('a' + i % 26);
            c[0] = (char)('A' + n - 2);
        }
    }
    void TearDown() override { set_start_source(start_source()); }

    // Cluster n holds bytes no text holds (as a picture's or a clip's would), after its
    // name's letter.
    void binary(const uint32_t n, const uint32_t from = 1) {
        uint8_t *c = bytes_.data() + offset_of(nullptr, n);
        for (uint32_t i = from; i < CLUSTER; i++)
            c[i] = (uint8_t)(i * 7);
    }
    // Cluster n begins as a JPEG does.
    void jpeg_start(const uint32_t n) {
        binary(n, 0);
        const uint8_t soi[] = {0xFF, 0xD8, 0xFF, 0xE0};
        memcpy(bytes_.data() + offset_of(nullptr, n), soi, sizeof(soi));
    }

    struct result {
        int rc;
        std::string bytes;
        walk_outcome why;
        uint64_t read_bytes; // what the walk read of the disk
    };
    // Walks the deleted file name of size bytes from first, as its copy does: with check
    // (none: NULL) and the verdict that decided claims gave it (none: NULL).
    result walk(const char *name, const uint32_t first, const uint64_t size,
                check_state *check = nullptr, const claim_verdict *verdict = nullptr) {
        disk_t *disk = memdisk_new(bytes_);
        for (const uint64_t s : unreadable_)
            memdisk_fail_sector(disk, s);
        partition_t partition;
        memset(&partition, 0, sizeof(partition));
        file_info_t file;
        memset(&file, 0, sizeof(file));
        file.name = const_cast<char *>(name);
        file.st_ino = first;
        file.st_size = size;
        file.status = FILE_STATUS_DELETED;
        first_cluster_index index;
        index.add(&file);
        index.seal();
        index.decided = true;
        if (verdict != nullptr)
            index.verdicts[0] = *verdict;
        result r;
        walk_rules rules;
        rules.deleted = true;
        rules.outcome = &r.why;
        if (check != nullptr) {
            rules.guess.check = counted_check;
            rules.guess.context = check;
        }
        claim_rules(rules, &index, &file);
        const cluster_space space = {CLUSTER, LAST, &in_use_, offset_of, entry_of, in_use_of};
        r.rc = walk_clusters(disk, &partition, space, first, size, to_string, &r.bytes,
                             "cluster %u\n", rules);
        r.read_bytes = memdisk_of(disk)->read_bytes;
        disk->clean(disk);
        return r;
    }

    std::vector<uint8_t> bytes_;
    std::vector<bool> in_use_ = std::vector<bool>(LAST + 1, false);
    std::vector<uint64_t> unreadable_; // sectors
};

std::vector<uint32_t> row(const uint32_t first, const uint32_t count) {
    std::vector<uint32_t> out;
    for (uint32_t n = first; n < first + count; n++)
        out.push_back(n);
    return out;
}

TEST_F(WalkEvidence, ATextReadsAsTextAsItIsWritten) {
    // A text of four clusters from cluster 10 (the last one partly), read in order.
    const uint64_t size = 4 * CLUSTER - 100;
    struct {
        const char *name;
        uint32_t binary_cluster; // 0: none
        uint32_t binary_from;    // first byte of it that is not text
        uint32_t unreadable;     // a cluster whose sector fails (0: none)
        int rc;
        not_whole_reason reason;
        std::vector<uint32_t> read;
    } cases[] = {
        {"all text", 0, 0, 0, 0, NOT_WHOLE_OTHER, row(10, 4)},
        // Another file's bytes where the text began: written as read, the rest not judged.
        {"first cluster foreign", 10, 1, 0, 1, NOT_WHOLE_FOREIGN_START, row(10, 4)},
        // The text ends before the first cluster that does not read as text.
        {"second cluster not text", 11, 1, 0, 1, NOT_WHOLE_NOT_TEXT, row(10, 1)},
        {"third cluster not text", 12, 1, 0, 1, NOT_WHOLE_NOT_TEXT, row(10, 2)},
        {"one byte in the last cluster", 13, 200, 0, 1, NOT_WHOLE_NOT_TEXT, row(10, 3)},
        // The bytes after the file's size in its last cluster are not its own.
        {"past its size", 13, CLUSTER - 100, 0, 0, NOT_WHOLE_OTHER, row(10, 4)},
        // A cluster that could not be read ends the text: nothing stands for it.
        {"a cluster that cannot be read", 0, 0, 11, 1, NOT_WHOLE_READ_ERROR, row(10, 1)},
    };
    const std::vector<uint8_t> text = bytes_;
    for (const auto &c : cases) {
        bytes_ = text;
        unreadable_.clear();
        if (c.binary_cluster != 0)
            binary(c.binary_cluster, c.binary_from);
        if (c.unreadable != 0)
            unreadable_ = {offset_of(nullptr, c.unreadable) / 512};
        const result r = walk("notes.txt", 10, size, nullptr);
        EXPECT_EQ(r.rc, c.rc) << c.name;
        if (c.rc != 0) {
            EXPECT_EQ(r.why.reason, c.reason) << c.name;
        }
        std::vector<uint32_t> read = clusters_of(r.bytes);
        for (uint32_t &n : read)
            if (n == (uint32_t)(2 - 'A'))
                n = 0; // zeros
        EXPECT_EQ(read, c.read) << c.name;
        if (c.read == row(10, 4)) {
            EXPECT_EQ(r.bytes.size(), size) << c.name;
        }
    }
    // The text is judged on the bytes as they are read: the disk is read once.
    bytes_ = text;
    unreadable_.clear();
    EXPECT_EQ(walk("notes.txt", 10, size).read_bytes, size);
}

TEST_F(WalkEvidence, Utf16TextWithItsByteOrderMarkIsText) {
    // "A.." in UTF-16 little endian after FF FE, over three clusters, and the same with a
    // unit of a control character in its second cluster.
    uint8_t *c = bytes_.data() + offset_of(nullptr, 20);
    c[0] = 0xFF;
    c[1] = 0xFE;
    for (uint32_t i = 2; i < 3 * CLUSTER; i += 2) {
        c[i] = i % 128 == 126 ? '\n' : (uint8_t)('A' + i % 26);
        c[i + 1] = i % 300 == 0 ? 0x04 : 0x00; // some units outside Latin-1
    }
    const std::string whole((const char *)c, 3 * CLUSTER);
    result r = walk("wide.txt", 20, 3 * CLUSTER);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.bytes, whole);
    c[CLUSTER + 10] = 0x01; // the unit 0x0001
    c[CLUSTER + 11] = 0x00;
    r = walk("wide.txt", 20, 3 * CLUSTER);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.why.reason, NOT_WHOLE_NOT_TEXT);
    EXPECT_EQ(r.bytes, whole.substr(0, CLUSTER));
}

TEST_F(WalkEvidence, TheGuessPastAClusterInUseIsWrittenAndCountedByWhatVouchesForIt) {
    // A deleted file of four clusters from cluster 10 whose cluster 12 a live file took:
    // its guess is clusters 10, 11, 13 and 14.
    in_use_[12] = true;
    const std::vector<uint32_t> guess = {10, 11, 13, 14};
    const std::vector<uint32_t> cut = {10, 11};
    claim_verdict vouched;
    vouched.whole = claim_verdict::WHOLE_VOUCHED;
    vouched.guessed = true;
    claim_verdict refused;
    refused.failed = true;
    refused.reason = NOT_WHOLE_NOT_ITS_KIND;
    refused.whole = claim_verdict::WHOLE_REFUSED;
    refused.guessed = true;
    // Another entry's start shown to own cluster 14, the guess's fourth.
    claim_verdict owned;
    owned.failed = true;
    owned.reason = NOT_WHOLE_OWNED;
    owned.limit = 3 * CLUSTER;
    const char *GUESSED = "written as its guess past the clusters in use";
    struct {
        const char *name;
        const char *file;
        bool check;        // a check is installed
        bool answer;       // what it says
        const claim_verdict *verdict;
        int rc;
        not_whole_reason reason;
        const char *detail;
        std::vector<uint32_t> read;
        int asks;
    } cases[] = {
        {"vouched by the check", "a.jpg", true, true, nullptr, 0, NOT_WHOLE_OTHER, nullptr, guess, 1},
        {"refused by its kind's check", "a.jpg", true, false, nullptr, 1, NOT_WHOLE_NOT_ITS_KIND,
         GUESSED, guess, 1},
        {"refused, no check knows its kind", "a.mp4", true, false, nullptr, 1,
         NOT_WHOLE_UNVOUCHED, nullptr, guess, 1},
        {"refused, no format", "a.bin", true, false, nullptr, 1, NOT_WHOLE_UNVOUCHED, nullptr,
         guess, 1},
        // No check reads a text: not asked, the guess read as text.
        {"a text", "a.txt", true, true, nullptr, 1, NOT_WHOLE_UNVOUCHED, nullptr, guess, 0},
        // What the claims asked is not asked again.
        {"vouched by the claims", "a.jpg", true, false, &vouched, 0, NOT_WHOLE_OTHER, nullptr,
         guess, 0},
        {"refused by the claims", "a.jpg", true, true, &refused, 1, NOT_WHOLE_NOT_ITS_KIND,
         GUESSED, guess, 0},
        // A cluster shown to be another entry's ends the guess before it.
        {"owned along the guess", "a.bin", true, true, &owned, 1, NOT_WHOLE_OWNED, GUESSED,
         {10, 11, 13}, 0},
        // Without a check no guess is wanted.
        {"no check", "a.bin", false, true, nullptr, 1, NOT_WHOLE_IN_USE, nullptr, cut, 0},
    };
    const std::vector<uint8_t> text = bytes_;
    for (const auto &c : cases) {
        bytes_ = text;
        if (ends_with(c.file, ".jpg"))
            jpeg_start(10);
        check_state check;
        check.answer = c.answer;
        const result r = walk(c.file, 10, 4 * CLUSTER - 10, c.check ? &check : nullptr, c.verdict);
        EXPECT_EQ(r.rc, c.rc) << c.name;
        if (c.rc != 0) {
            EXPECT_EQ(r.why.reason, c.reason) << c.name;
            EXPECT_STREQ(r.why.detail, c.detail) << c.name;
        }
        EXPECT_EQ(clusters_of(r.bytes.substr(CLUSTER)),
                  std::vector<uint32_t>(c.read.begin() + 1, c.read.end()))
            << c.name;
        EXPECT_EQ(check.asks, c.asks) << c.name;
    }
}

TEST_F(WalkEvidence, AGuessedTextEndsWhereItStopsReadingAsText) {
    // A text of five clusters from 10 around the live cluster 12; cluster 14, the guess's
    // fourth, holds another file's bytes. The guess is written up to it.
    in_use_[12] = true;
    binary(14);
    check_state check;
    check.answer = true;
    const result r = walk("notes.txt", 10, 5 * CLUSTER, &check);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.why.reason, NOT_WHOLE_NOT_TEXT);
    EXPECT_STREQ(r.why.detail, "written as its guess past the clusters in use");
    EXPECT_EQ(clusters_of(r.bytes), (std::vector<uint32_t>{10, 11, 13}));
    EXPECT_EQ(check.asks, 0);
    // A text whose first cluster is another file's gets no guess: as read, up to the
    // cluster in use.
    binary(10);
    const result foreign = walk("notes.txt", 10, 5 * CLUSTER, &check);
    EXPECT_EQ(foreign.rc, 1);
    EXPECT_EQ(foreign.why.reason, NOT_WHOLE_FOREIGN_START);
    EXPECT_EQ(clusters_of(foreign.bytes), (std::vector<uint32_t>{10, 11}));
}

} // namespace walk_evidence

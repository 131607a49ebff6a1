// Claims between deleted entries decided from content: a volume in memory whose clusters
// hold what the case puts there (a JPEG's start, text, a folder), the index of its
// entries, and the copy's walk of each deleted file after the claims were decided: what
// it writes (the clusters it read, in order) and whether it counts as whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "browse/fat_claims.h"
#include "browse/fat_dir.h"
#include "evidence/start_signature.h"
#include "memdisk.h"

namespace {

const uint32_t CLUSTER = 512;
const uint32_t LAST = 61; // data clusters 2 .. 61
const uint64_t T0 = 170000000000ull; // a creation stamp; later ones are T0 + 200 (2 s)

struct table_volume {
    std::vector<bool> in_use = std::vector<bool>(LAST + 1, false);
    std::set<uint32_t> folders; // first clusters that still read as a folder
};

uint64_t offset_of(const void *, const uint32_t n) { return (uint64_t)(n - 2) * CLUSTER; }
uint32_t entry_of(disk_t *, const partition_t *, const void *, const uint32_t) { return 0; }
bool in_use_of(disk_t *, const partition_t *, const void *volume, const uint32_t n) {
    return ((const table_volume *)volume)->in_use[n];
}
bool folder_of(const claim_volume &v, const uint32_t n) {
    return ((const table_volume *)v.reader)->folders.count(n) != 0;
}

bool to_string(void *context, const char *data, const uint32_t length) {
    ((std::string *)context)->append(data, length);
    return true;
}

// The clusters a walk's bytes came from: every cluster's byte 8 names it.
std::vector<uint32_t> clusters_of(const std::string &bytes) {
    std::vector<uint32_t> out;
    for (size_t at = 0; at + 8 < bytes.size(); at += CLUSTER)
        out.push_back((uint8_t)bytes[at + 8]);
    return out;
}

// A whole-file check that vouches for a read whose every cluster is marked 'V' at byte 9,
// as a format whose check reads the whole file would for a file's own clusters.
bool vouch_check(void *, const uint64_t size, candidate_source source, void *source_context) {
    std::string bytes;
    if (!source(source_context, to_string, &bytes) || bytes.size() != size)
        return false;
    for (size_t at = 0; at < bytes.size(); at += CLUSTER)
        if (bytes.size() <= at + 9 || bytes[at + 9] != 'V')
            return false;
    return true;
}

// The formats as the carving list gives them: JPEG, PNG, PDF and ZIP have a whole-file
// check, GIF a fixed start only, a text no start; anything else tells nothing.
file_evidence listed_evidence(const char *name) {
    const std::string n(name);
    const std::string ext = n.substr(n.rfind('.') + 1);
    if (ext == "jpg" || ext == "png" || ext == "pdf" || ext == "zip")
        return EVIDENCE_WHOLE;
    if (ext == "gif")
        return EVIDENCE_START;
    return ext == "txt" ? EVIDENCE_TEXT : EVIDENCE_NONE;
}
start_mark listed_start(const char *name, const unsigned char *head, const size_t length, const uint64_t) {
    const std::string n(name);
    const std::string ext = n.substr(n.rfind('.') + 1);
    const char *start = ext == "jpg"   ? "\xFF\xD8\xFF"
                        : ext == "gif" ? "GIF8"
                        : ext == "pdf" ? "%PDF"
                        : ext == "png" ? "\x89PNG"
                                       : nullptr;
    if (start == nullptr || length < START_SIGNATURE_MIN)
        return START_NO_SIGNATURE;
    return memcmp(head, start, strlen(start)) == 0 ? START_PRESENT : START_ABSENT;
}

// The same formats known by their starts alone, as before any whole-file check or text
// is known.
file_evidence start_evidence(const char *name) {
    return listed_evidence(name) == EVIDENCE_WHOLE || listed_evidence(name) == EVIDENCE_START
               ? EVIDENCE_START
               : EVIDENCE_NONE;
}

void install(file_evidence (*evidence)(const char *)) {
    start_source source;
    source.evidence = evidence;
    source.start = listed_start;
    set_start_source(source);
}

struct file_spec {
    const char *name;
    uint32_t first;
    uint32_t clusters; // its size, in clusters
    uint64_t made;
    bool folder = false;
    bool contiguous = false; // exFAT's NoFatChain
};

// What one deleted file's copy gives after the claims were decided.
struct copy_result {
    std::vector<uint32_t> read;
    int result;
    not_whole_reason reason;
    std::string other;
    bool later = false; // the claims left its check to what the copy writes
};

class Claims : public ::testing::Test {
public:
    void SetUp() override {
        install(start_evidence);
        bytes_.assign((size_t)(LAST - 1) * CLUSTER, 0);
        for (uint32_t n = 2; n <= LAST; n++) {
            // Text by default: no format's start, no check vouches for it.
            memset(bytes_.data() + offset_of(nullptr, n), 't', CLUSTER);
            bytes_[offset_of(nullptr, n) + 8] = (uint8_t)n;
        }
    }
    void TearDown() override {
        set_start_source(start_source());
        for (file_info_t *f : files_) {
            free(f->name);
            free(f);
        }
    }

    // Cluster n begins as a JPEG does.
    void jpeg_start(const uint32_t n) {
        const unsigned char soi[] = {0xFF, 0xD8, 0xFF, 0xE0};
        memcpy(bytes_.data() + offset_of(nullptr, n), soi, sizeof(soi));
    }
    // Clusters first .. first + count - 1 are one file that the check vouches for.
    void vouched(const uint32_t first, const uint32_t count) {
        for (uint32_t n = first; n < first + count; n++)
            bytes_[offset_of(nullptr, n) + 9] = 'V';
    }

    // Decides the claims among files, then copies each deleted file of them.
    // guess: the copies try the guess past a cluster in use, the check as the claims'.
    std::map<std::string, copy_result> copy(const std::vector<file_spec> &specs,
                                            const bool complete = true, const bool guess = false) {
        disk_t *disk = memdisk_new(std::vector<uint8_t>(bytes_));
        partition_t partition;
        memset(&partition, 0, sizeof(partition));
        first_cluster_index index;
        index.complete = complete;
        std::vector<const file_info_t *> made;
        for (const file_spec &s : specs) {
            file_info_t *f = (file_info_t *)calloc(1, sizeof(file_info_t));
            f->name = strdup(s.name);
            f->st_ino = s.first;
            f->st_size = s.folder ? 0 : (uint64_t)s.clusters * CLUSTER - 100;
            f->st_mode = s.folder ? 0x41ED : 0x81ED;
            f->made_stamp = s.made;
            f->written_stamp = s.made;
            f->status = FILE_STATUS_DELETED | (s.contiguous ? FILE_STATUS_CONTIGUOUS : 0u);
            files_.push_back(f);
            made.push_back(f);
            index.add(f);
        }
        index.seal();
        claim_volume v;
        v.disk = disk;
        v.partition = &partition;
        v.space = {CLUSTER, LAST, &volume_, offset_of, entry_of, in_use_of};
        v.reads_as_folder = folder_of;
        v.reader = &volume_;
        v.check.check = vouch_check;
        EXPECT_TRUE(decide_claims(index, v));
        std::map<std::string, copy_result> out;
        for (const file_info_t *f : made) {
            if ((f->st_mode & 0xF000) == 0x4000)
                continue;
            walk_outcome why;
            walk_rules rules;
            rules.deleted = true;
            rules.outcome = &why;
            if (guess)
                rules.guess.check = vouch_check;
            claim_rules(rules, &index, f);
            std::string got;
            copy_result r;
            r.later = rules.verdict != nullptr && rules.verdict->whole == claim_verdict::WHOLE_LATER;
            r.result = walk_clusters(disk, &partition, v.space, f->st_ino, f->st_size, to_string,
                                     &got, "cluster %u\n", rules);
            // A file the claims left to the check of what is written: that check, on the
            // bytes the copy wrote, as the copy asks it.
            if (r.result == 0 && why.check_written) {
                const auto source = [](void *context, file_piece_sink sink, void *sink_context) {
                    const std::string &bytes = *(const std::string *)context;
                    return sink(sink_context, bytes.data(), (uint32_t)bytes.size());
                };
                if (!vouch_check(nullptr, got.size(), source, &got)) {
                    r.result = 1;
                    why.reason = NOT_WHOLE_NOT_ITS_KIND;
                }
            }
            r.read = clusters_of(got);
            r.reason = why.reason;
            if (why.verdict != nullptr && why.verdict->other != UINT32_MAX)
                r.other = index.path_of(why.verdict->other);
            out[f->name] = r;
        }
        disk->clean(disk);
        return out;
    }

    std::vector<uint8_t> bytes_;
    table_volume volume_;
    std::vector<file_info_t *> files_;
};

std::vector<uint32_t> row(const uint32_t first, const uint32_t count) {
    std::vector<uint32_t> out;
    for (uint32_t n = first; n < first + count; n++)
        out.push_back(n);
    return out;
}

TEST_F(Claims, AnotherEntrysStartInTheReadEndsItBeforeThatCluster) {
    // F (text, clusters 10..15) was deleted; G, a JPEG, was written from cluster 12 on
    // and deleted. G's first cluster holds its start: it is G's, whatever the times say
    // (here G's stamp is the earlier one, as a copy that kept its source's time gives).
    jpeg_start(12);
    const auto got = copy({{"f.txt", 10, 6, T0 + 200}, {"g.jpg", 12, 3, T0}});
    EXPECT_EQ(got.at("f.txt").read, row(10, 2));
    EXPECT_EQ(got.at("f.txt").result, 1);
    EXPECT_EQ(got.at("f.txt").reason, NOT_WHOLE_OWNED);
    EXPECT_EQ(got.at("f.txt").other, "/g.jpg");
    EXPECT_EQ(got.at("g.jpg").read, row(12, 3));
    EXPECT_EQ(got.at("g.jpg").result, 0) << "decided for G by content: written";
}

TEST_F(Claims, AFixedStartThatIsGoneMeansTheEntryWasOverwritten) {
    // G names cluster 12 as a JPEG's first, but F's text is there: F wrote over G.
    const auto got = copy({{"f.txt", 10, 6, T0}, {"g.jpg", 12, 3, T0 + 200}});
    EXPECT_EQ(got.at("f.txt").read, row(10, 6));
    EXPECT_EQ(got.at("f.txt").result, 0);
    EXPECT_TRUE(got.at("g.jpg").read.empty());
    EXPECT_EQ(got.at("g.jpg").result, 1);
    EXPECT_EQ(got.at("g.jpg").reason, NOT_WHOLE_OVERWRITTEN);
}

TEST_F(Claims, AVouchingReadOwnsTheCluster) {
    // F's read vouches whole: G's first cluster (a text's) holds F's bytes. (Names no
    // format's start is known for, so that only the check tells.)
    vouched(10, 6);
    // G runs on past F's clusters: its own read does not vouch.
    const auto f_owns = copy({{"f.dat", 10, 6, T0}, {"g.txt", 12, 6, T0 + 200}});
    EXPECT_EQ(f_owns.at("f.dat").read, row(10, 6));
    EXPECT_EQ(f_owns.at("f.dat").result, 0);
    EXPECT_TRUE(f_owns.at("g.txt").read.empty());
    EXPECT_EQ(f_owns.at("g.txt").reason, NOT_WHOLE_OWNED);
    EXPECT_EQ(f_owns.at("g.txt").other, "/f.dat");
}

TEST_F(Claims, GsVouchingReadOwnsTheCluster) {
    vouched(12, 3);
    const auto got = copy({{"f.txt", 10, 6, T0 + 200}, {"g.thm", 12, 3, T0}});
    EXPECT_EQ(got.at("f.txt").read, row(10, 2));
    EXPECT_EQ(got.at("f.txt").reason, NOT_WHOLE_OWNED);
    EXPECT_EQ(got.at("g.thm").read, row(12, 3));
    EXPECT_EQ(got.at("g.thm").result, 0);
}

TEST_F(Claims, WhereContentDoesNotDecideNeitherCountsAsWritten) {
    struct {
        const char *name;
        uint64_t f_made, g_made;
        std::vector<uint32_t> f_read; // G is always written as read
    } cases[] = {
        // G made later by both creation stamps: F's read ends before G's first cluster.
        {"G later", T0, T0 + 200, row(10, 2)},
        // Equal stamps (a device without a clock), G earlier (a reset clock, a copy that
        // kept its source's creation time), or a stamp unset: F is written as read.
        {"equal", T0, T0, row(10, 6)},
        {"G earlier", T0 + 200, T0, row(10, 6)},
        {"unset", 0, T0 + 200, row(10, 6)},
    };
    for (const auto &c : cases) {
        const auto got = copy({{"f.txt", 10, 6, c.f_made}, {"g.txt", 12, 3, c.g_made}});
        EXPECT_EQ(got.at("f.txt").read, c.f_read) << c.name;
        EXPECT_EQ(got.at("f.txt").result, 1) << c.name;
        EXPECT_EQ(got.at("f.txt").reason, NOT_WHOLE_UNDECIDED) << c.name;
        EXPECT_EQ(got.at("f.txt").other, "/g.txt") << c.name;
        EXPECT_EQ(got.at("g.txt").read, row(12, 3)) << c.name;
        EXPECT_EQ(got.at("g.txt").result, 1) << c.name;
        EXPECT_EQ(got.at("g.txt").reason, NOT_WHOLE_UNDECIDED) << c.name;
        EXPECT_EQ(got.at("g.txt").other, "/f.txt") << c.name;
    }
}

TEST_F(Claims, OneFirstClusterForTwoEntries) {
    // A thumbnail written into a deleted photo's first clusters, both JPEGs: the start
    // does not tell them apart; the thumbnail's read vouches, the photo's does not.
    jpeg_start(20);
    vouched(20, 2);
    const auto thumb = copy({{"photo.jpg", 20, 8, T0 + 200}, {"thumb.jpg", 20, 2, T0}});
    EXPECT_TRUE(thumb.at("photo.jpg").read.empty());
    EXPECT_EQ(thumb.at("photo.jpg").reason, NOT_WHOLE_OWNED);
    EXPECT_EQ(thumb.at("thumb.jpg").read, row(20, 2));
    EXPECT_EQ(thumb.at("thumb.jpg").result, 0);
    // A JPEG's start where a text also begins: the start alone does not tell (a file of
    // a name no format knows may be a JPEG too); the JPEG's read vouches.
    const auto start = copy({{"note.txt", 20, 3, T0 + 200}, {"thumb.jpg", 20, 2, T0}});
    EXPECT_TRUE(start.at("note.txt").read.empty());
    EXPECT_EQ(start.at("thumb.jpg").result, 0);
    // Two texts: nothing decides, and the times never leave one with nothing: both are
    // written as read and both fail.
    const auto texts = copy({{"a.txt", 30, 4, T0}, {"b.txt", 30, 2, T0 + 200}});
    EXPECT_EQ(texts.at("a.txt").read, row(30, 4));
    EXPECT_EQ(texts.at("a.txt").result, 1);
    EXPECT_EQ(texts.at("a.txt").reason, NOT_WHOLE_UNDECIDED);
    EXPECT_EQ(texts.at("b.txt").read, row(30, 2));
    EXPECT_EQ(texts.at("b.txt").result, 1);
    EXPECT_EQ(texts.at("b.txt").reason, NOT_WHOLE_UNDECIDED);
}

TEST_F(Claims, AFolderThatStillReadsAsOneOwnsItsFirstCluster) {
    volume_.folders.insert(12);
    const auto kept = copy({{"f.txt", 10, 6, T0 + 200}, {"dir", 12, 1, T0, true}});
    EXPECT_EQ(kept.at("f.txt").read, row(10, 2));
    EXPECT_EQ(kept.at("f.txt").reason, NOT_WHOLE_OWNED);
    EXPECT_EQ(kept.at("f.txt").other, "/dir");
    volume_.folders.clear();
    const auto gone = copy({{"f.txt", 10, 6, T0}, {"dir", 12, 1, T0 + 200, true}});
    EXPECT_EQ(gone.at("f.txt").read, row(10, 6));
    EXPECT_EQ(gone.at("f.txt").result, 0) << "a folder no longer there claims nothing";
}

TEST_F(Claims, TheGuessPastAClusterInUseClaimsToo) {
    // F's read ends at a cluster in use (11); its guess goes on at 12, where G begins: F may
    // have been written over G's first cluster, so G's bytes are in question.
    volume_.in_use[11] = true;
    struct {
        const char *g;
        void (*shape)(Claims *);
        std::vector<uint32_t> g_read;
        int g_result;
        not_whole_reason g_reason;
    } cases[] = {
        // Nothing decides: G is written as read and counts as failed.
        {"g.txt", [](Claims *) {}, row(12, 6), 1, NOT_WHOLE_UNDECIDED},
        // G's start is there: the cluster is G's.
        {"g.jpg", [](Claims *t) { t->jpeg_start(12); }, row(12, 6), 0, NOT_WHOLE_OTHER},
        // G's format always begins with its signature and the cluster does not.
        {"g.png", [](Claims *) {}, {}, 1, NOT_WHOLE_OVERWRITTEN},
        // F's guess vouches whole (G's read, on to 17, does not): the cluster is F's.
        {"g.txt", [](Claims *t) { t->vouched(10, 1), t->vouched(12, 5); }, {}, 1, NOT_WHOLE_OWNED},
    };
    for (const auto &c : cases) {
        SetUp();
        c.shape(this);
        const auto got = copy({{"f.dat", 10, 6, T0}, {c.g, 12, 6, T0}});
        EXPECT_EQ(got.at("f.dat").read, row(10, 1)) << c.g;
        EXPECT_EQ(got.at("f.dat").reason, NOT_WHOLE_IN_USE) << c.g;
        EXPECT_EQ(got.at(c.g).read, c.g_read) << c.g;
        EXPECT_EQ(got.at(c.g).result, c.g_result) << c.g;
        if (c.g_result != 0) {
            EXPECT_EQ(got.at(c.g).reason, c.g_reason) << c.g;
        }
    }
    // Where F's guess vouches, the copy takes it through G's first cluster, though G's stamp
    // is the later one: content decided the claim, and times never undo that.
    SetUp();
    vouched(10, 1);
    vouched(12, 5);
    const auto guessed = copy({{"f.dat", 10, 6, T0}, {"g.txt", 12, 6, T0 + 200}}, true, true);
    std::vector<uint32_t> whole = row(10, 1);
    for (const uint32_t n : row(12, 5))
        whole.push_back(n);
    EXPECT_EQ(guessed.at("f.dat").read, whole);
    EXPECT_EQ(guessed.at("f.dat").result, 0);
    EXPECT_TRUE(guessed.at("g.txt").read.empty());
    // A file stored in a row is not guessed past a cluster in use, so it claims nothing there.
    SetUp();
    const auto row_kept = copy({{"f.dat", 10, 6, T0, false, true}, {"g.txt", 12, 3, T0}});
    EXPECT_EQ(row_kept.at("g.txt").result, 0);
    // Nor does a read that ends before the first cluster in reach: 11 and 13 in use, F of
    // 2 clusters takes 10 and 12, and G at 14 is past its end.
    volume_.in_use[13] = true;
    const auto short_read = copy({{"f.dat", 10, 2, T0}, {"g.txt", 14, 3, T0}});
    EXPECT_EQ(short_read.at("g.txt").result, 0);
    volume_.in_use[13] = false;
    volume_.in_use[11] = false;
    // An overwritten claimant (F, a JPEG without its start) claims nothing.
    const auto gone = copy({{"f.jpg", 10, 6, T0}, {"g.txt", 12, 3, T0 + 200}});
    EXPECT_TRUE(gone.at("f.jpg").read.empty());
    EXPECT_EQ(gone.at("f.jpg").reason, NOT_WHOLE_OVERWRITTEN);
    EXPECT_EQ(gone.at("g.txt").result, 0);
}

TEST_F(Claims, AFileNoClaimStandsOnMustBeginAsItsKindDoes) {
    // Its first cluster holds another file's bytes, whose entry is gone: what is read is
    // written, and the file counts as failed.
    jpeg_start(44);
    const auto got = copy({{"alone.png", 40, 3, T0}, {"alone.jpg", 44, 3, T0}, {"alone.txt", 50, 3, T0}});
    EXPECT_EQ(got.at("alone.png").read, row(40, 3));
    EXPECT_EQ(got.at("alone.png").result, 1);
    EXPECT_EQ(got.at("alone.png").reason, NOT_WHOLE_FOREIGN_START);
    EXPECT_EQ(got.at("alone.jpg").result, 0);
    EXPECT_EQ(got.at("alone.txt").result, 0);
}

TEST_F(Claims, PastTheIndexsBoundsEveryDeletedFileIsAClaimNothingDecides) {
    const auto got = copy({{"alone.txt", 40, 3, T0}}, false);
    EXPECT_EQ(got.at("alone.txt").read, row(40, 3)) << "written as read";
    EXPECT_EQ(got.at("alone.txt").result, 1);
    EXPECT_EQ(got.at("alone.txt").reason, NOT_WHOLE_UNINDEXED);
}

// The claims with the carving list's formats installed (the clusters from 32 on read as
// text: below, byte 8's cluster number is a control byte).
class Evidence : public Claims {
public:
    void SetUp() override {
        Claims::SetUp();
        install(listed_evidence);
    }
    void starts(const uint32_t n, const char *bytes) {
        memcpy(bytes_.data() + offset_of(nullptr, n), bytes, strlen(bytes));
    }
};

// A file is asked before the copy only when another entry's verdict may turn on its answer:
// the others are checked on what their copies write, with the same answers.
TEST_F(Evidence, OnlyAContestedFileIsAskedBeforeItsCopy) {
    jpeg_start(40), vouched(40, 3); // a whole JPEG that nothing contests
    jpeg_start(44), vouched(44, 4); // a whole JPEG over the first cluster of a file of no kind
    jpeg_start(50), vouched(50, 4); // a whole JPEG over a text's first cluster, no longer text
    starts(52, "\x01\x02");
    vouched(52, 1);
    jpeg_start(56);                 // a JPEG that its check refuses, contested by nothing
    const auto got = copy({{"alone.jpg", 40, 3, T0}, {"f.jpg", 44, 4, T0}, {"g.dat", 46, 3, T0},
                           {"h.jpg", 50, 4, T0}, {"k.txt", 52, 2, T0}, {"spoilt.jpg", 56, 3, T0}});
    EXPECT_TRUE(got.at("alone.jpg").later);
    EXPECT_EQ(got.at("alone.jpg").result, 0);
    EXPECT_FALSE(got.at("f.jpg").later);
    EXPECT_EQ(got.at("f.jpg").result, 0);
    EXPECT_TRUE(got.at("g.dat").read.empty()) << "the vouching JPEG owns its first cluster";
    EXPECT_EQ(got.at("g.dat").reason, NOT_WHOLE_OWNED);
    EXPECT_TRUE(got.at("h.jpg").later) << "an entry no longer there contests nothing";
    EXPECT_EQ(got.at("h.jpg").result, 0);
    EXPECT_TRUE(got.at("k.txt").read.empty());
    EXPECT_EQ(got.at("k.txt").reason, NOT_WHOLE_OVERWRITTEN);
    EXPECT_TRUE(got.at("spoilt.jpg").later);
    EXPECT_EQ(got.at("spoilt.jpg").read, row(56, 3)) << "written as read";
    EXPECT_EQ(got.at("spoilt.jpg").result, 1);
    EXPECT_EQ(got.at("spoilt.jpg").reason, NOT_WHOLE_NOT_ITS_KIND);
}

TEST_F(Evidence, EveryFileWhoseKindHasACheckIsAskedClaimOrNot) {
    jpeg_start(40);                // a JPEG's start, but not the JPEG its size says
    jpeg_start(44), vouched(44, 3); // a whole JPEG
    starts(50, "\x01\x02");        // a text whose first cluster holds another file's bytes
    const auto got = copy({{"alone.jpg", 40, 3, T0}, {"whole.jpg", 44, 3, T0},
                           {"note.txt", 50, 3, T0}, {"plain.txt", 54, 3, T0}});
    EXPECT_EQ(got.at("alone.jpg").read, row(40, 3)) << "written as read";
    EXPECT_EQ(got.at("alone.jpg").result, 1);
    EXPECT_EQ(got.at("alone.jpg").reason, NOT_WHOLE_NOT_ITS_KIND);
    EXPECT_EQ(got.at("whole.jpg").result, 0);
    EXPECT_EQ(got.at("note.txt").read, row(50, 3));
    EXPECT_EQ(got.at("note.txt").result, 1);
    EXPECT_EQ(got.at("note.txt").reason, NOT_WHOLE_FOREIGN_START);
    EXPECT_EQ(got.at("plain.txt").result, 0);
    // In a claim, a text whose first cluster is not text was written over.
    starts(36, "\x01\x02");
    const auto over = copy({{"f.dat", 32, 8, T0}, {"g.txt", 36, 2, T0 + 200}});
    EXPECT_TRUE(over.at("g.txt").read.empty());
    EXPECT_EQ(over.at("g.txt").reason, NOT_WHOLE_OVERWRITTEN);
    EXPECT_EQ(over.at("f.dat").read, row(32, 8));
    EXPECT_EQ(over.at("f.dat").result, 0);
}

TEST_F(Evidence, ATimeCutLeavesTheOtherClaimsOfTheReadStanding) {
    // F's read (32..41) reaches g1, made later (its read ends there), and g2 further in:
    // g2 may hold F's bytes as much as g1 does.
    const auto got = copy({{"f.txt", 32, 10, T0}, {"g1.txt", 34, 2, T0 + 200},
                           {"g2.txt", 38, 2, T0}});
    EXPECT_EQ(got.at("f.txt").read, row(32, 2));
    EXPECT_EQ(got.at("f.txt").reason, NOT_WHOLE_UNDECIDED);
    for (const char *g : {"g1.txt", "g2.txt"}) {
        EXPECT_EQ(got.at(g).result, 1) << g;
        EXPECT_EQ(got.at(g).reason, NOT_WHOLE_UNDECIDED) << g;
        EXPECT_EQ(got.at(g).other, "/f.txt") << g;
    }
    // Up to the first cluster an entry owns: past it the read claims nothing.
    starts(36, "GIF89a");
    const auto cut = copy({{"f.txt", 32, 10, T0}, {"g1.txt", 34, 2, T0 + 200},
                           {"pic.gif", 36, 2, T0}, {"g2.txt", 38, 2, T0}});
    EXPECT_EQ(cut.at("f.txt").read, row(32, 2));
    EXPECT_EQ(cut.at("g1.txt").result, 1);
    EXPECT_EQ(cut.at("pic.gif").result, 0);
    EXPECT_EQ(cut.at("g2.txt").result, 0);
}

TEST_F(Evidence, AStartOwnsItsClusterOnlyWhereItsOwnCheckDoesNotRefuse) {
    // A tar (no check) whose member photo begins at a deleted photo's first cluster.
    struct {
        const char *name;
        bool photo_whole;
        std::vector<uint32_t> tar_read;
        int photo_result;
        not_whole_reason photo_reason;
    } cases[] = {
        // The photo's check refuses its read: the start there is the member's, the tar is
        // not cut; nothing decides, both count as failed.
        {"refused", false, row(32, 10), 1, NOT_WHOLE_NOT_ITS_KIND},
        {"vouched", true, row(32, 4), 0, NOT_WHOLE_OTHER},
    };
    for (const auto &c : cases) {
        SetUp();
        jpeg_start(36);
        if (c.photo_whole)
            vouched(36, 3);
        const auto got = copy({{"backup.tar", 32, 10, T0 + 200}, {"photo.jpg", 36, 3, T0}});
        EXPECT_EQ(got.at("backup.tar").read, c.tar_read) << c.name;
        EXPECT_EQ(got.at("backup.tar").result, 1) << c.name;
        EXPECT_EQ(got.at("photo.jpg").read, row(36, 3)) << c.name;
        EXPECT_EQ(got.at("photo.jpg").result, c.photo_result) << c.name;
        if (c.photo_result != 0) {
            EXPECT_EQ(got.at("photo.jpg").reason, c.photo_reason) << c.name;
        }
    }
}

TEST_F(Evidence, AGuessItsCheckRefusesClaimsNothing) {
    // F, a PDF, meets a cluster in use at 34; its check refuses its guess (35, 36): the copy
    // writes the guess as it reads, counted failed, and G's first cluster at 35 is not in
    // question.
    volume_.in_use[34] = true;
    starts(32, "%PDF-1.4");
    const auto got = copy({{"f.pdf", 32, 4, T0}, {"g.txt", 35, 2, T0}}, true, true);
    EXPECT_EQ(got.at("f.pdf").read, (std::vector<uint32_t>{32, 33, 35, 36}));
    EXPECT_EQ(got.at("f.pdf").result, 1);
    EXPECT_EQ(got.at("f.pdf").reason, NOT_WHOLE_NOT_ITS_KIND);
    EXPECT_EQ(got.at("g.txt").read, row(35, 2));
    EXPECT_EQ(got.at("g.txt").result, 0);
}

TEST_F(Evidence, WhenBothReadsVouchNeitherOwns) {
    // G's read inside F's, and two entries at one first cluster: every read vouches.
    vouched(32, 6);
    vouched(40, 3);
    const auto got = copy({{"f.dat", 32, 6, T0}, {"g.dat", 34, 2, T0 + 200},
                           {"a.dat", 40, 3, T0}, {"b.dat", 40, 2, T0 + 200}});
    const std::map<std::string, std::pair<std::vector<uint32_t>, std::string>> expect = {
        {"f.dat", {row(32, 6), "/g.dat"}}, {"g.dat", {row(34, 2), "/f.dat"}},
        {"a.dat", {row(40, 3), "/b.dat"}}, {"b.dat", {row(40, 2), "/a.dat"}}};
    for (const auto &e : expect) {
        EXPECT_EQ(got.at(e.first).read, e.second.first) << e.first;
        EXPECT_EQ(got.at(e.first).result, 1) << e.first;
        EXPECT_EQ(got.at(e.first).reason, NOT_WHOLE_UNDECIDED) << e.first;
        EXPECT_EQ(got.at(e.first).other, e.second.second) << e.first;
    }
}

// 100,000 deleted entries in a row, each read running over every later one's first
// cluster (5 billion pairs): the pass costs the entries. Every 50th is a GIF whose start
// owns its cluster and ends the reads before it; all the others count as failed.
TEST(ClaimsCost, ManyEntriesCostTheirCountNotTheirPairs) {
    const uint32_t n = 100000, cs = 64, last = n + 1;
    std::vector<uint8_t> bytes((size_t)n * cs, 'x');
    for (uint32_t i = 0; i < n; i += 50)
        memcpy(bytes.data() + (size_t)i * cs, "GIF89a", 6);
    install(start_evidence);
    disk_t *disk = memdisk_new(bytes);
    partition_t partition;
    memset(&partition, 0, sizeof(partition));
    first_cluster_index index;
    std::vector<file_info_t> files(n);
    std::vector<std::string> names(n);
    for (uint32_t i = 0; i < n; i++) {
        names[i] = "f" + std::to_string(i) + (i % 50 == 0 ? ".gif" : ".dat");
        file_info_t &f = files[i];
        memset(&f, 0, sizeof(f));
        f.name = names[i].data();
        f.st_ino = 2 + i;
        f.st_size = 0xFFFFF000ull;
        f.st_mode = 0x81ED;
        f.made_stamp = T0;
        f.status = FILE_STATUS_DELETED;
        index.add(&f);
    }
    index.seal();
    table_volume volume;
    volume.in_use.assign(last + 1, false);
    claim_volume v;
    v.disk = disk;
    v.partition = &partition;
    v.space = {cs, last, &volume, [](const void *, const uint32_t c) { return (uint64_t)(c - 2) * 64; },
               entry_of, in_use_of};
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(decide_claims(index, v));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(seconds, 10.0);
    ASSERT_EQ(index.verdicts.size(), n);
    for (uint32_t i = 0; i < n; i++) {
        const claim_verdict &verdict = index.verdicts.at(index.find(cluster_owner_of(&files[i])));
        ASSERT_TRUE(verdict.failed) << i;
        // Each read ends before the next GIF (the last runs to the volume's end).
        const uint64_t gif = (i / 50 + 1) * 50;
        const uint64_t limit = gif < n ? (gif - i) * cs : UINT64_MAX;
        ASSERT_EQ(verdict.limit, limit) << i;
        ASSERT_EQ(verdict.reason, gif < n ? NOT_WHOLE_OWNED : NOT_WHOLE_UNDECIDED) << i;
    }
    disk->clean(disk);
    set_start_source(start_source());
}

// Kept chains that run into each other: 20,000 deleted files whose chains all go on along
// one row of clusters to the volume's end, each of 2,000 clusters, take 40 million steps
// together. Past the bound on the steps the pass stops: every deleted file counts as
// failed, as past the index's bounds, and none is decided by a claim.
TEST(ClaimsCost, ChainsPastTheBoundLeaveEveryFileFailed) {
    install(start_evidence);
    const uint32_t n = 20000, cs = 64, last = 2 * n + 1;
    disk_t *disk = memdisk_new(std::vector<uint8_t>((size_t)(last - 1) * cs, 'x'));
    partition_t partition;
    memset(&partition, 0, sizeof(partition));
    first_cluster_index index;
    std::vector<file_info_t> files(n);
    std::vector<std::string> names(n);
    for (uint32_t i = 0; i < n; i++) {
        names[i] = "c" + std::to_string(i) + ".dat";
        file_info_t &f = files[i];
        memset(&f, 0, sizeof(f));
        f.name = names[i].data();
        f.st_ino = 2 + i;
        f.st_size = 2000ull * cs;
        f.st_mode = 0x81ED;
        f.made_stamp = T0;
        f.status = FILE_STATUS_DELETED;
        index.add(&f);
    }
    index.seal();
    table_volume volume;
    volume.in_use.assign(last + 1, false);
    claim_volume v;
    v.disk = disk;
    v.partition = &partition;
    v.space = {cs, last, &volume, [](const void *, const uint32_t c) { return (uint64_t)(c - 2) * 64; },
               [](disk_t *, const partition_t *, const void *, const uint32_t c) { return c + 1; },
               in_use_of};
    v.chains = true;
    EXPECT_TRUE(decide_claims(index, v));
    EXPECT_TRUE(index.decided);
    EXPECT_FALSE(index.complete);
    EXPECT_TRUE(index.verdicts.empty());
    walk_rules rules;
    claim_rules(rules, &index, &files[n / 2]);
    ASSERT_NE(rules.verdict, nullptr);
    EXPECT_TRUE(rules.verdict->failed);
    EXPECT_EQ(rules.verdict->reason, NOT_WHOLE_UNINDEXED);
    disk->clean(disk);
    set_start_source(start_source());
}

} // namespace

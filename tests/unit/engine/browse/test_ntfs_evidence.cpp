// Deleted NTFS streams whose clusters a later file wrote: what their content vouches for
// (the whole-file check, a fixed start, text) and the claims between them, over the
// reproducer volumes of tests/fixtures held in an in-memory disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "browse/ntfs_claims.h"
#include "browse/ntfs_dir.h"
#include "browse/ntfs_vaz.h"
#include "evidence/start_signature.h"
#include "browse/velto_ntfs_undelete.h"
#include "carve/candidate_check.h"
#include "carve/file_kind.h"
#include "core/not_whole.h"
#include "core/velto_session.h"
#include "fixtures.h"
#include "memdisk.h"

namespace fs = std::filesystem;

// Named, so that a unity batch holding another test file's helpers keeps them apart.
namespace ntfs_evidence_test {
namespace {

const uint64_t EV_CLUSTER = 4096;

std::vector<uint8_t> evidence_volume(const std::string &name) {
    return committed_image(name + ".img");
}

// The formats as the tests set them: .jpg as a case says, .txt text, the rest none; a
// start is judged as the service judges it, by the carving list's signatures.
file_evidence jpg_evidence = EVIDENCE_START;
file_evidence test_evidence(const char *name) {
    const std::string n(name);
    auto ends = [&](const char *ext) {
        return n.size() >= strlen(ext) && n.compare(n.size() - strlen(ext), strlen(ext), ext) == 0;
    };
    if (ends(".jpg"))
        return jpg_evidence;
    if (ends(".txt"))
        return EVIDENCE_TEXT;
    return EVIDENCE_NONE;
}

std::vector<std::string> reported;
void report_line(const char *line) { reported.push_back(line); }

class NtfsEvidence : public ::testing::Test {
protected:
    void SetUp() override {
        saved = global_vaz_velto_session;
        global_vaz_velto_session = new_velto_session();
        reported.clear();
        set_not_whole_reporter(report_line);
        target = fs::temp_directory_path() / ("vtmv-ntfs-evidence-" + std::to_string(getpid()));
        fs::remove_all(target);
        fs::create_directories(target);
    }
    void TearDown() override {
        set_not_whole_reporter(nullptr);
        set_start_source(start_source());
        velto_ntfs_undelete_set_candidate_check(nullptr, nullptr, nullptr, nullptr);
        free_velto_session(global_vaz_velto_session);
        global_vaz_velto_session = saved;
        if (disk != nullptr)
            disk->clean(disk);
        fs::remove_all(target);
    }
    // The formats as a case sets them, and the service's whole-file check or none.
    void judge(file_evidence jpg, bool check) {
        jpg_evidence = jpg;
        start_source source;
        source.evidence = test_evidence;
        source.start = file_kind_start;
        set_start_source(source);
        if (check)
            velto_ntfs_undelete_set_candidate_check(carve_candidate_accepts, nullptr,
                                                    carve_candidate_batch,
                                                    carve_candidate_accepts_many);
        else
            velto_ntfs_undelete_set_candidate_check(nullptr, nullptr, nullptr, nullptr);
    }
    // Scans bytes as the session's volume, in place of the last one scanned (whose result,
    // holding a mount of it, goes first).
    void scan(const std::vector<uint8_t> &bytes) {
        ASSERT_FALSE(bytes.empty());
        if (disk != nullptr) {
            free_velto_session(global_vaz_velto_session);
            global_vaz_velto_session = new_velto_session();
            disk->clean(disk);
        }
        volume = bytes;
        disk = memdisk_new(bytes);
        memset(&partition, 0, sizeof(partition));
        partition.part_size = bytes.size();
        partition.upart_type = UP_NTFS;
        global_vaz_velto_session->scanned_disk = disk;
        global_vaz_velto_session->scanned_partition = &partition;
        ASSERT_EQ(ntfs_undelete_part(disk, &partition, 0, nullptr), DIR_PART_OK);
        ASSERT_EQ(global_vaz_velto_session->result_type, VELTO_RESULT_NTFS_UNDELETE);
    }
    const velto_ntfs_undelete_result_t *result() const {
        return static_cast<const velto_ntfs_undelete_result_t *>(global_vaz_velto_session->result);
    }
    uint32_t number_of(const std::string &name) {
        for (uint32_t i = 0; i < result()->file_num; i++)
            if (name == result()->file_info[i]->name)
                return i;
        ADD_FAILURE() << name;
        return 0;
    }
    // Writes the file alone: whether it counted as written; *bytes the file's bytes, or
    // "none" when no file was left.
    bool undelete(const std::string &name, std::string *bytes) {
        fs::remove_all(target);
        fs::create_directories(target);
        reported.clear();
        const uint32_t number = number_of(name);
        velto_incident_t incident;
        const bool counted =
            undelete_scanned_ntfs_files(target.string().c_str(), &number, 1, &incident, result()) == 1;
        std::ifstream in(target / name, std::ios::binary);
        *bytes = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "none";
        return counted;
    }
    // The preview of the file: its bytes, or "none" with the failure it answers.
    std::string preview(const std::string &name, std::string *failure) {
        std::vector<char> buffer(1 << 20);
        velto_incident_t incident;
        const uint32_t n = undelete_scanned_ntfs_file_to_buffer(
            number_of(name), buffer.data(), static_cast<uint32_t>(buffer.size()), &incident,
            result());
        *failure = n == 0 ? incident.error_message : "";
        return n == 0 ? "none" : std::string(buffer.data(), n);
    }
    std::string clusters(uint64_t lcn, uint64_t size) const {
        return std::string(reinterpret_cast<const char *>(volume.data()) + lcn * EV_CLUSTER, size);
    }

    std::vector<uint8_t> volume;
    disk_t *disk = nullptr;
    partition_t partition;
    velto_session_t *saved = nullptr;
    fs::path target;
};

// Text lines filling the clusters from lcn on.
void write_text(std::vector<uint8_t> &bytes, uint64_t lcn, uint64_t count) {
    for (uint64_t i = 0; i < count * EV_CLUSTER; i++)
        bytes[lcn * EV_CLUSTER + i] = i % 64 == 63 ? '\n' : static_cast<uint8_t>('a' + i % 26);
}

// a1.jpg (247,164 bytes from cluster 2560) holds b1.jpg's bytes, and no deleted record
// is left of b1: only its content judges it.
TEST_F(NtfsEvidence, ContentVouchesForAStreamThatNoClaimNames) {
    const std::vector<uint8_t> n1 = evidence_volume("n1-ntfs-record-reused");
    ASSERT_FALSE(n1.empty());
    const uint64_t size = 247164;
    struct row {
        const char *what;
        file_evidence jpg;
        bool check;
        uint64_t text_clusters; // clusters from 2560 set to text
        bool counted;
        uint64_t written;
        const char *why; // the end of its line
        const char *unchecked = nullptr; // a file counted as written that nothing verified whole
    } rows[] = {
        {"whole-file check refuses", EVIDENCE_WHOLE, true, 0, false, size,
         "its bytes are not a whole file of its kind."},
        {"no check installed: its start stands", EVIDENCE_WHOLE, false, 0, true, size, nullptr},
        {"fixed start present", EVIDENCE_START, true, 0, true, size, nullptr,
         "its kind has no whole-file check"},
        {"fixed start absent", EVIDENCE_START, true, 1, false, size,
         "its first cluster does not begin as a file of its kind does."},
        {"text: first cluster not text", EVIDENCE_TEXT, false, 0, false, size,
         "its first cluster does not begin as a file of its kind does."},
        {"text: third cluster not text", EVIDENCE_TEXT, false, 2, false, 2 * EV_CLUSTER,
         "its bytes stop reading as text."},
        {"text throughout", EVIDENCE_TEXT, false, 61, true, size, nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> bytes = n1;
        write_text(bytes, 2560, r.text_clusters);
        judge(r.jpg, r.check);
        scan(bytes);
        std::string got;
        EXPECT_EQ(undelete("a1.jpg", &got), r.counted);
        EXPECT_EQ(got, clusters(2560, r.written));
        std::string failure;
        EXPECT_EQ(preview("a1.jpg", &failure), r.counted ? clusters(2560, size) : "none");
        if (r.why == nullptr) {
            // Counted as written; named when no check verified it whole.
            std::vector<std::string> expected;
            if (r.unchecked != nullptr)
                expected.push_back("Not checked whole: " + (target / "a1.jpg").string() + " (" +
                                   r.unchecked + ", bytes 0-" + std::to_string(size - 1) +
                                   " not verified).");
            EXPECT_EQ(reported, expected);
            continue;
        }
        const std::string line = "Not written whole: " + (target / "a1.jpg").string() + " (" +
                                 std::to_string(r.written) + " of " + std::to_string(size) +
                                 " bytes): " + r.why;
        EXPECT_EQ(reported, std::vector<std::string>{line});
        EXPECT_NE(failure.find("File's"), std::string::npos) << failure;
    }
}

// b1.jpg (163,751 bytes) written over a1.jpg (247,164 bytes) from its first cluster: both
// begin there with a JPEG's start, which therefore decides nothing between them; the
// whole-file check does.
TEST_F(NtfsEvidence, TwoStartsOnOneFirstClusterAreDecidedByTheirChecks) {
    const std::vector<uint8_t> n2 = evidence_volume("n2-ntfs-two-jpegs");
    struct row {
        const char *what;
        file_evidence jpg;
        bool check;
        bool b1_counted;
        const char *a1_written; // "read": its clusters as read; "none": no file
        const char *a1_why;
    } rows[] = {
        {"no check: nothing decides", EVIDENCE_START, false, false, "read",
         "a cluster that nothing decides is claimed by it and by b1.jpg."},
        {"b1's read vouched for", EVIDENCE_START, true, true, "none",
         "a cluster of it belongs to b1.jpg."},
        {"b1's read vouched for, a1's refused", EVIDENCE_WHOLE, true, true, "none",
         "a cluster of it belongs to b1.jpg."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        judge(r.jpg, r.check);
        scan(n2);
        std::string got;
        EXPECT_EQ(undelete("b1.jpg", &got), r.b1_counted);
        EXPECT_EQ(got, clusters(2560, 163751)); // whole or as read: the same bytes
        EXPECT_FALSE(undelete("a1.jpg", &got));
        const bool as_read = strcmp(r.a1_written, "read") == 0;
        EXPECT_EQ(got, as_read ? clusters(2560, 247164) : "none");
        const std::string path = as_read ? (target / "a1.jpg").string() : "a1.jpg";
        EXPECT_EQ(reported, std::vector<std::string>{"Not written whole: " + path + " (" +
                                                     (as_read ? "247164" : "0") +
                                                     " of 247164 bytes): " + r.a1_why});
    }
}

bool vouch_for_the_odd_size(void *, const uint64_t size, candidate_source, void *) {
    return size == 60000;
}

// The same, where the check of every other read could not be run (no temporary copy).
void unanswered_but_the_odd_size(void *, const size_t count, const uint64_t *sizes, const candidate_source *,
                                 void *const *, signed char *answers) {
    for (size_t i = 0; i < count; i++)
        answers[i] = sizes[i] == 60000 ? 1 : -1;
}

// Deleted streams made up over the clusters of the n2 volume, whose free clusters from
// 2560 on hold a1.jpg's and b1.jpg's bytes (a JPEG's start at 2560, none at 2600).
class NtfsMadeUpClaims : public NtfsEvidence {
protected:
    void SetUp() override {
        NtfsEvidence::SetUp();
        const std::vector<uint8_t> n2 = evidence_volume("n2-ntfs-two-jpegs");
        ASSERT_FALSE(n2.empty());
        disk = memdisk_new(n2);
        memset(&partition, 0, sizeof(partition));
        partition.part_size = n2.size();
        partition.upart_type = UP_NTFS;
        memset(&dir_data, 0, sizeof(dir_data));
        ASSERT_EQ(dir_partition_ntfs_init(disk, &partition, &dir_data, 0), DIR_PART_OK);
        vol = ntfs_dir_volume(&dir_data);
        finder = new_ntfs_claim_finder();
    }
    void TearDown() override {
        free_ntfs_claims(claims);
        free_ntfs_claim_finder(finder);
        if (vol != nullptr)
            dir_data.close(&dir_data);
        NtfsEvidence::TearDown();
    }
    // The stream of record (100 + its number) named name, size bytes over the clusters of
    // extents ({lcn, length} in its order).
    void add(const std::string &name, uint64_t size,
             const std::vector<std::pair<s64, s64>> &extents) {
        names.push_back(name);
        sizes.push_back(size);
        std::vector<runlist_element> rl;
        s64 vcn = 0;
        for (const auto &e : extents) {
            rl.push_back({vcn, e.first, e.second});
            vcn += e.second;
        }
        rl.push_back({vcn, LCN_ENOENT, 0});
        runs.push_back(rl);
    }
    void decide(const candidate_check &check) {
        entries.assign(names.size(), file_info_t());
        for (size_t i = 0; i < names.size(); i++) {
            data d;
            memset(&d, 0, sizeof(d));
            d.size_data = d.size_init = sizes[i];
            d.runlist = runs[i].data();
            entries[i].name = const_cast<char *>(names[i].c_str());
            ntfs_claim_finder_add(finder, vol, 100 + i, &d, &entries[i]);
        }
        claims = ntfs_claim_finder_decide(finder, vol, check);
    }

    dir_data_t dir_data;
    ntfs_volume *vol = nullptr;
    ntfs_claim_finder *finder = nullptr;
    ntfs_claims *claims = nullptr;
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    std::vector<std::vector<runlist_element>> runs;
    std::vector<file_info_t> entries;
};

// f.bin (vouched for) runs, from its third cluster, through g.jpg's first cluster, which
// begins as a JPEG: the start there is g's, unless g's own whole-file check refuses its
// read (a check that could not be run refuses nothing).
TEST_F(NtfsMadeUpClaims, AStartInsideAnotherReadOwnsItUnlessItsCheckRefusesIt) {
    struct row {
        file_evidence jpg;
        bool g_unanswered;
        bool g_owns;
    } rows[] = {{EVIDENCE_START, false, true}, {EVIDENCE_WHOLE, false, false}, {EVIDENCE_WHOLE, true, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.jpg) + (r.g_unanswered ? ", unanswered" : ""));
        judge(r.jpg, false);
        free_ntfs_claims(claims);
        claims = nullptr;
        free_ntfs_claim_finder(finder);
        finder = new_ntfs_claim_finder();
        names.clear();
        sizes.clear();
        runs.clear();
        add("f.bin", 60000, {{2600, 2}, {2560, 13}});
        add("g.jpg", 40000, {{2560, 10}});
        candidate_check check;
        check.check = vouch_for_the_odd_size;
        if (r.g_unanswered)
            check.answers = unanswered_but_the_odd_size;
        decide(check);
        ASSERT_NE(claims, nullptr);
        const ntfs_stream_claim *f = ntfs_claim_of(claims, 100, nullptr);
        const ntfs_stream_claim *g = ntfs_claim_of(claims, 101, nullptr);
        if (r.g_owns) {
            EXPECT_EQ(g, nullptr);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->verdict, NTFS_CLAIM_OWNED);
            EXPECT_EQ(f->cut, 2 * EV_CLUSTER);
            EXPECT_EQ(f->other, "g.jpg");
        } else {
            EXPECT_EQ(f, nullptr);
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->verdict, NTFS_CLAIM_OWNED);
            EXPECT_EQ(g->cut, 0u);
            EXPECT_EQ(g->other, "f.bin");
        }
    }
}

// What the covered check below leaves unverified of the read it vouches for.
byte_ranges odd_size_unverified;
void covered_but_the_odd_size(void *, const size_t count, const uint64_t *sizes, const candidate_source *,
                              void *const *, signed char *answers, byte_ranges *unverified) {
    for (size_t i = 0; i < count; i++) {
        answers[i] = sizes[i] == 60000 ? 1 : 0;
        unverified[i] = sizes[i] == 60000 ? odd_size_unverified : byte_ranges();
    }
}

// f.bin (vouched for) runs, from its third cluster, through g.dat's first cluster, where
// no kind's start shows: f's vouch owns it only where its check verified that cluster.
// Where the check left it unverified (a maker note, a comment), nothing decides between
// them; unverified bytes elsewhere in f are kept for its Not checked whole line.
TEST_F(NtfsMadeUpClaims, AVouchDecidesNoClusterItsCheckDidNotVerify) {
    struct row {
        const char *what;
        byte_ranges unverified;
        bool decided_for_f;
    } rows[] = {
        {"every byte verified", {}, true},
        {"its third to fifth clusters unverified", {{2 * EV_CLUSTER - 100, 5 * EV_CLUSTER}}, false},
        {"part of its third cluster unverified", {{2 * EV_CLUSTER + 100, 3 * EV_CLUSTER}}, true},
        {"its first cluster unverified", {{0, EV_CLUSTER}}, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        judge(EVIDENCE_WHOLE, false);
        free_ntfs_claims(claims);
        claims = nullptr;
        free_ntfs_claim_finder(finder);
        finder = new_ntfs_claim_finder();
        names.clear();
        sizes.clear();
        runs.clear();
        add("f.bin", 60000, {{2600, 2}, {2560, 13}});
        add("g.dat", 4096, {{2560, 1}});
        odd_size_unverified = r.unverified;
        candidate_check check;
        check.check = vouch_for_the_odd_size;
        check.covered = covered_but_the_odd_size;
        decide(check);
        ASSERT_NE(claims, nullptr);
        const ntfs_stream_claim *f = ntfs_claim_of(claims, 100, nullptr);
        const ntfs_stream_claim *g = ntfs_claim_of(claims, 101, nullptr);
        if (r.decided_for_f) {
            EXPECT_EQ(f, nullptr);
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->verdict, NTFS_CLAIM_OWNED);
            EXPECT_EQ(g->other, "f.bin");
            // Unverified whole clusters that no other read shares are kept for its line.
            const auto kept = claims->unverified.find({100, ""});
            if (r.unverified.empty() || r.unverified[0].first > 0)
                EXPECT_EQ(kept, claims->unverified.end());
            else
                EXPECT_EQ(kept->second, r.unverified);
        } else {
            ASSERT_NE(f, nullptr);
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(f->verdict, NTFS_CLAIM_UNDECIDED);
            EXPECT_EQ(f->other, "g.dat");
            EXPECT_EQ(g->verdict, NTFS_CLAIM_UNDECIDED);
        }
    }
}

// Many deleted records naming the same clusters, as a file saved over and over leaves
// them: the one whose read is vouched for owns them, every other loses its first cluster,
// and deciding costs what the streams cost, not what their pairs would.
TEST_F(NtfsMadeUpClaims, ACrowdOnOneClusterIsDecidedInTimeLinearInTheStreams) {

    const uint32_t count = 20000, odd = 12345;
    runlist_element crowd[2] = {{0, 2560, 15}, {15, LCN_ENOENT, 0}};
    std::vector<std::string> crowd_names(count);
    std::vector<file_info_t> crowd_entries(count);
    ASSERT_NE(finder, nullptr);
    for (uint32_t i = 0; i < count; i++) {
        data d;
        memset(&d, 0, sizeof(d));
        d.size_data = d.size_init = i == odd ? 60000 : 50000 + i % 1000;
        d.runlist = crowd;
        crowd_names[i] = "v" + std::to_string(i) + ".bin";
        memset(&crowd_entries[i], 0, sizeof(file_info_t));
        crowd_entries[i].name = const_cast<char *>(crowd_names[i].c_str());
        ntfs_claim_finder_add(finder, vol, 100 + i, &d, &crowd_entries[i]);
    }
    candidate_check check;
    check.check = vouch_for_the_odd_size;
    const auto start = std::chrono::steady_clock::now();
    claims = ntfs_claim_finder_decide(finder, vol, check);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(claims, nullptr);
    EXPECT_LT(seconds, 20.0);
    EXPECT_EQ(ntfs_claim_of(claims, 100 + odd, nullptr), nullptr);
    EXPECT_EQ(claims->streams.size(), count - 1u);
    for (uint32_t i = 0; i < count; i += 997) {
        if (i == odd)
            continue;
        const ntfs_stream_claim *c = ntfs_claim_of(claims, 100 + i, nullptr);
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(c->verdict, NTFS_CLAIM_OWNED) << i;
        EXPECT_EQ(c->cut, 0u) << i;
        EXPECT_EQ(c->other, crowd_names[odd]) << i;
    }
}

} // namespace
} // namespace ntfs_evidence_test

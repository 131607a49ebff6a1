// Found files are copied by their recorded runs: the run reader over a disk in memory, and
// a deleted photo that straddles a live file's cluster on a FAT16 volume made by mkfs.fat
// and mtools, found by a search of the free space and copied out by every road. Also the
// recovery's target rules: an existing file is never replaced, a number past the end of
// the result is refused by name, and a target that cannot be written is reported.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "carve/file_found.h"
#include "carve/file_list.h"
#include "carve/quarnelo.h"
#include "carve/velto_quarnelo.h"
#include "carvekit.h"
#include "core/velto_session.h"
#include "disk/fnctdsk.h"
#include "logcapture.h"
#include "memdisk.h"

namespace {

// Returns the bytes as uint8_t so that a mismatch with the photo or the image shows up in a plain
// vector comparison.
std::vector<uint8_t> file_bytes(const std::string &path) {
    const std::string text = EngineTempDir::read(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Byte j of sector k is 13 * j + k modulo 256, because 13 * 512 is a multiple of 256. The added i
// / 512 is what makes sectors differ: without it they would all be alike and a read from the wrong
// sector would pass. Sectors stay distinct up to 256 of them; the 64 KiB image here has 128.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<uint8_t>(i * 13 + i / 512);
    return bytes;
}

// Both ends are byte offsets and end is inclusive, so {4096, 8191, 1} covers 4096 bytes. A data of
// 0 marks a run that takes up disk space but adds nothing to the file.
struct RunSpec {
    uint64_t start, end;
    unsigned int data;
};

// A block list of the runs given.
struct Location {
    // The list is initialised before the loop, so with no runs it is a valid empty list and
    // head.start alone tells where the file begins.
    explicit Location(uint64_t start, const std::vector<RunSpec> &runs) {
        head.start = start;
        INIT_MV_LIST_HEAD(&head.list);
        for (const RunSpec &r : runs) {
            alloc_list_t *run = static_cast<alloc_list_t *>(MALLOC(sizeof(alloc_list_t)));
            run->start = r.start;
            run->end = r.end;
            run->data = r.data;
            // Added at the tail, so the list keeps the order in which the runs were given, which
            // is the order of the file's bytes.
            mv_list_add_tail(&run->list, &head.list);
        }
    }
    ~Location() { file_block_free(&head); }
    alloc_list_t head;
};

// Reads a whole file through the reader in pieces of piece bytes.
std::vector<uint8_t> read_all(disk_t *disk, const Location &where, uint64_t size, uint32_t piece,
                              bool *failed) {
    file_location_reader_t reader;
    file_location_reader_init(&reader, &where.head, size);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        const uint32_t got = file_location_read(&reader, disk, buffer.data(), piece);
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        // Any short piece ends the loop, be it the end of the file or a failed read; only
        // reader.failed tells the two apart. A size that is a multiple of piece takes one more
        // call that returns 0: 1536 bytes in pieces of 512 take four calls. A piece of 0 would
        // never end the loop.
        if (got < piece)
            break;
    }
    *failed = reader.failed != 0;
    return out;
}

TEST(CarveRuns, TheReaderFollowsTheDataRunsUpToTheSize) {
    const std::vector<uint8_t> image = pattern(64 << 10);
    disk_t *disk = memdisk_new(image);
    // Joins slices of the image given as (offset, length), unlike RunSpec, which holds first and
    // last byte.
    auto bytes = [&](std::initializer_list<std::pair<uint64_t, uint64_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto &p : parts)
            out.insert(out.end(), image.begin() + p.first, image.begin() + p.first + p.second);
        return out;
    };
    // The expected slices follow from the size. For 6000 bytes the first run gives 4096 and the
    // second the remaining 1904. For 1536 bytes over two runs of 512, the last 512 come from
    // straight behind the second run, so its slice is 1024 long. With an empty list, reading
    // starts at start and goes on to the size.
    const struct {
        const char *what;
        uint64_t start;
        std::vector<RunSpec> runs;
        uint64_t size;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"two runs around a used cluster", 4096, {{4096, 8191, 1}, {12288, 16383, 1}}, 6000,
         bytes({{4096, 4096}, {12288, 1904}})},
        {"the last run rounded up to whole blocks", 0, {{0, 2047, 1}, {4096, 6143, 1}}, 2100,
         bytes({{0, 2048}, {4096, 52}})},
        {"a run that holds no file data is passed over", 0,
         {{0, 511, 1}, {512, 1023, 0}, {1024, 2047, 1}}, 1200, bytes({{0, 512}, {1024, 688}})},
        {"a size beyond the runs goes on after the last run", 0, {{0, 511, 1}, {2048, 2559, 1}},
         1536, bytes({{0, 512}, {2048, 1024}})},
        {"no runs: from the first byte", 1536, {}, 3000, bytes({{1536, 3000}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Location where(c.start, c.runs);
        // 512 keeps step with the sectors. 1000 does not: reads begin in the middle of a sector,
        // and in the first case the fifth piece (file bytes 4000 to 4999) crosses from one run to
        // the next. 524288 takes each file in a single call.
        for (uint32_t piece : {512u, 1000u, 524288u}) {
            // Starts as true, so the check below passes only if read_all has cleared it.
            bool failed = true;
            EXPECT_EQ(read_all(disk, where, c.size, piece, &failed), c.expected) << piece;
            EXPECT_FALSE(failed);
        }
    }
    // A sector that cannot be read ends the file there, and says so.
    memdisk_set_fail_mode(disk, MEMDISK_FAIL_SHORT);
    // 13000 / 512 is sector 25, bytes 12800 to 13311. The second run starts at sector 24, so just
    // one of its sectors can be read before the bad one: 4096 + 512 bytes are expected out of the
    // 8192 asked for.
    memdisk_fail_sector(disk, 13000 / 512);
    const Location where(4096, {{4096, 8191, 1}, {12288, 16383, 1}});
    bool failed = false;
    EXPECT_EQ(read_all(disk, where, 8192, 524288, &failed), bytes({{4096, 4096}, {12288, 512}}));
    EXPECT_TRUE(failed);
    disk->clean(disk);
}

// Root writes into any directory; without these two capabilities in force it meets the
// permission bits as any user does. Restored when the scope ends.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        // Version 3 of this interface passes the capability sets as two 32-bit halves, hence the
        // arrays of two. A pid of 0 means the calling thread.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        // Works on a copy, because saved_ has to stay as it was for the destructor.
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Only the effective set is cut. The permitted set keeps both capabilities, and without
        // that the destructor could not raise them again. Both numbers are below 32, so they lie
        // in the first half.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // active_ stays false when either call fails, and the destructor then has nothing to
        // restore.
        active_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutPermissionOverride() {
        if (active_)
            syscall(SYS_capset, &header_, saved_);
    }
    // One object owns the restore; a copy would run it a second time, when its own scope ends.
    WithoutPermissionOverride(const WithoutPermissionOverride &) = delete;
    WithoutPermissionOverride &operator=(const WithoutPermissionOverride &) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// The search runs in a folder of its own: its session file stays out of the test's.
class InDirectory {
public:
    // The old directory is taken in the initialiser list, before the body changes it. The working
    // directory belongs to the whole process, so it must be put back before another test relies on
    // it.
    explicit InDirectory(const std::string &path) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~InDirectory() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

const uint64_t CLUSTER = 2048;
const uint64_t LIVE_CLUSTER = 5; // live.bin; the photo starts in cluster 2

// The straddling photo, found by one free-space search for every test.
class Straddle : public ::testing::Test {
protected:
    // A failed ASSERT here only leaves this function, with image_ empty or of the wrong size.
    // SetUp therefore checks for an empty image_ itself.
    static void SetUpTestSuite() {
        dir_ = new EngineTempDir();
        const char *source = getenv("VTMV_SOURCE_DIR");
        ASSERT_NE(source, nullptr) << "VTMV_SOURCE_DIR is not set";
        const std::string script = std::string(source) + "/tests/fixtures/make_straddle_image.sh";
        ASSERT_EQ(std::system(("bash " + script + " " + dir_->path() + " >/dev/null").c_str()), 0);
        photo_ = file_bytes(dir_->path("photo.jpg"));
        image_ = file_bytes(dir_->path("straddle.img"));
        ASSERT_EQ(image_.size(), 16u << 20);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(image_.empty()) << "straddle.img was not made";
        // The session is global and is reused from test to test, so it is reset before each
        // search. recovery_quarnelo_choosed_files takes no result argument, unlike the other two
        // recovery calls, so the search has to run in the global session.
        if (global_vaz_velto_session == nullptr)
            global_vaz_velto_session = new_velto_session();
        s_ = global_vaz_velto_session;
        reset_the_latter_half_of_velto_session(s_);
        velto_session_clear_flags(s_);
        disk_ = memdisk_new(image_);
        partition_ = partition_new(nullptr);
        // The volume fills the image with no partition table in front, so the partition is
        // described by hand: from byte 0, over the whole image, as FAT16.
        partition_->part_offset = 0;
        partition_->part_size = image_.size();
        partition_->upart_type = UP_FAT16;
        // The table of formats is global and ends at a null file_hint. Its switches are saved in
        // table order, and TearDown puts them back by the same index.
        for (int i = 0; list_file_enable[i].file_hint != nullptr; i++)
            saved_.push_back(list_file_enable[i].enable);
        const uint32_t jpg = static_cast<uint32_t>(carvekit_format("jpg"));
        velto_incident_t incident;
        velto_quarnelo_enable_search_extensions(&jpg, 1, &incident);
        EngineTempDir work;
        {
            // The inner scope ends before work does, so the process has left the folder by the
            // time its EngineTempDir is destroyed.
            InDirectory in(work.path());
            // Set in the session as well as passed to the search: the recovery calls in the tests
            // are given no disk or partition.
            s_->scanned_disk = disk_;
            s_->scanned_partition = partition_;
            velto_quarnelo_search(disk_, partition_, QUARNELO_SEARCHSCOPE_UNALLOCATED);
        }
        ASSERT_EQ(s_->velto_incident->error_code, 0) << s_->velto_incident->error_message;
        // Checked before the first use of result(), whose cast is right only for this type of
        // result.
        ASSERT_EQ(s_->result_type, VELTO_RESULT_QUARNELO);
        ASSERT_EQ(result()->result_num, 1u);
        name_ = velto_quarnelo_record(result(), 0)->filename;
    }
    void TearDown() override {
        // The reset comes first, while the disk and the partition that the session points to still
        // exist.
        reset_the_latter_half_of_velto_session(s_);
        for (size_t i = 0; i < saved_.size(); i++)
            list_file_enable[i].enable = saved_[i];
        free(partition_);
        if (disk_ != nullptr)
            disk_->clean(disk_);
    }
    const velto_quarnelo_result_t *result() const {
        return static_cast<const velto_quarnelo_result_t *>(s_->result);
    }
    // The names of the files under dir, with their folders.
    static std::vector<std::string> files(const std::string &dir) {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file())
                names.push_back(std::filesystem::relative(e.path(), dir).string());
        // Directory iteration has no fixed order; sorting lets tests compare with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Shared by the whole suite, so the image is made once; gtest builds a new fixture object for
    // each test, which gives each one its own empty target_.
    static EngineTempDir *dir_;
    static std::vector<uint8_t> photo_, image_;
    velto_session_t *s_ = nullptr;
    disk_t *disk_ = nullptr;
    partition_t *partition_ = nullptr;
    std::vector<unsigned int> saved_;
    std::string name_;
    EngineTempDir target_;
};
EngineTempDir *Straddle::dir_ = nullptr;
std::vector<uint8_t> Straddle::photo_, Straddle::image_;

TEST_F(Straddle, ThePhotoIsRecordedInTwoRunsAroundTheLiveCluster) {
    const velto_quarnelo_meta_file_t *record = velto_quarnelo_record(result(), 0);
    EXPECT_EQ(record->file_size, photo_.size());
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    struct mv_list_head *pos;
    // The loop macro needs a non-const position pointer; the list is only read.
    mv_list_for_each(pos, const_cast<struct mv_list_head *>(&record->location.list)) {
        const alloc_list_t *run = mv_list_entry(pos, alloc_list_t, list);
        runs.emplace_back(run->start, run->end);
    }
    ASSERT_EQ(runs.size(), 2u);
    // The photo starts in cluster 2 and the live file is cluster 5, so three clusters, 6144 bytes,
    // of the photo come before it. The first run then ends at start + 6143 and the second begins
    // at start + 8192.
    const uint64_t live = record->location.start + (LIVE_CLUSTER - 2) * CLUSTER;
    EXPECT_EQ(runs[0], std::make_pair(record->location.start, live - 1));
    EXPECT_EQ(runs[1].first, live + CLUSTER);
    // At least, not exactly: the last run may be rounded up to whole blocks, and file_size marks
    // the true end.
    EXPECT_GE(runs[1].second - runs[1].first + 1, photo_.size() - (live - record->location.start));
    // The bytes as they lie from the photo's first byte hold the live cluster instead.
    const std::vector<uint8_t> contiguous(image_.begin() + record->location.start,
                                          image_.begin() + record->location.start + photo_.size());
    // Proves that the fixture does its job: if a straight copy gave the photo too, the tests below
    // could not tell whether the runs were followed.
    EXPECT_NE(contiguous, photo_);
}

TEST_F(Straddle, EveryCopyGivesThePhotoBackWhole) {
    velto_incident_t incident;
    // The range copy, without and with lots.
    EXPECT_EQ(recovery_quarnelo_searched_files(target_.path().c_str(), 0, 0, 1, &incident, result()), 1u);
    EXPECT_EQ(incident.error_code, 0) << incident.error_message;
    EXPECT_EQ(file_bytes(target_.path(name_)), photo_);
    EXPECT_EQ(recovery_quarnelo_searched_files(target_.path("lots").c_str(), 1, 0, 1, &incident,
                                               result()),
              0u); // the target must exist
    std::filesystem::create_directory(target_.path("lots"));
    EXPECT_EQ(recovery_quarnelo_searched_files(target_.path("lots").c_str(), 1, 0, 1, &incident,
                                               result()),
              1u);
    // With lots on, the files go into a folder file1 that the recovery makes under the target.
    EXPECT_EQ(file_bytes(target_.path("lots/file1/" + name_)), photo_);
    // The chosen numbers.
    std::filesystem::create_directory(target_.path("chosen"));
    const uint32_t numbers[] = {0};
    // Returns no count, so the incident and the copied file are the only signs of success.
    recovery_quarnelo_choosed_files(target_.path("chosen").c_str(), numbers, 1, &incident);
    EXPECT_EQ(incident.error_code, 0) << incident.error_message;
    EXPECT_EQ(file_bytes(target_.path("chosen/" + name_)), photo_);
    // The buffer.
    std::vector<char> buffer(photo_.size());
    // The buffer is exactly as long as the file, and the return value is the number of bytes put
    // into it.
    EXPECT_EQ(recovery_quarnelo_file_to_buff(0, buffer.data(), (uint32_t)buffer.size(), &incident,
                                             result()),
              photo_.size());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), photo_);
}

TEST_F(Straddle, ASecondRecoveryKeepsTheFirstFile) {
    velto_incident_t incident;
    const std::string user_file = target_.path(name_);
    // Takes the very name the recovery would use, so both copies have to move aside.
    EngineTempDir::write(user_file, "the user's own file");
    // Keeps the dot, so a name such as x.jpg gives x (2).jpg and x (3).jpg.
    const std::string dot = name_.substr(name_.rfind('.'));
    const std::string second = name_.substr(0, name_.rfind('.')) + " (2)" + dot;
    const std::string third = name_.substr(0, name_.rfind('.')) + " (3)" + dot;
    EXPECT_EQ(recovery_quarnelo_searched_files(target_.path().c_str(), 0, 0, 1, &incident, result()), 1u);
    const uint32_t numbers[] = {0};
    recovery_quarnelo_choosed_files(target_.path().c_str(), numbers, 1, &incident);
    EXPECT_EQ(incident.error_code, 0) << incident.error_message;
    // In sorted order a space comes before a dot, so the numbered names precede the plain one.
    EXPECT_EQ(files(target_.path()), (std::vector<std::string>{second, third, name_}));
    EXPECT_EQ(EngineTempDir::read(user_file), "the user's own file");
    EXPECT_EQ(file_bytes(target_.path(second)), photo_);
    EXPECT_EQ(file_bytes(target_.path(third)), photo_);
}

TEST_F(Straddle, NumbersPastTheEndAreRefusedByName) {
    velto_incident_t incident;
    // The valid 0 comes first on purpose: a recovery that checked each number only on reaching it
    // would already have written a file.
    const uint32_t numbers[] = {0, 7};
    velto_session_set_result_num(s_, 0);
    recovery_quarnelo_choosed_files(target_.path().c_str(), numbers, 2, &incident);
    EXPECT_EQ(incident.error_code, -1);
    EXPECT_STREQ(incident.error_message,
                 "array index error: found file 7 is past the end of the result (1 found files)");
    EXPECT_TRUE(files(target_.path()).empty()); // nothing written before the check
    EXPECT_EQ(velto_session_get_result_num(s_), 0u);
    EXPECT_EQ(recovery_quarnelo_searched_files(target_.path().c_str(), 0, 2, 1, &incident, result()), 0u);
    EXPECT_STREQ(incident.error_message,
                 "array index error: found file 2 is past the end of the result (1 found files)");
    std::vector<char> buffer(photo_.size());
    // 1 is the first number past the end, as the single found file is number 0.
    EXPECT_EQ(recovery_quarnelo_file_to_buff(1, buffer.data(), (uint32_t)buffer.size(), &incident,
                                             result()),
              0u);
    EXPECT_STREQ(incident.error_message,
                 "array index error: found file 1 is past the end of the result (1 found files)");
}

TEST_F(Straddle, AReadOnlyTargetIsAFailureNotAnEmptySuccess) {
    ASSERT_EQ(chmod(target_.path().c_str(), 0555), 0);
    velto_incident_t incident;
    uint32_t written;
    {
        // Held around the recovery call alone, so the checks and the later chmod run with the
        // usual rights.
        WithoutPermissionOverride as_a_user;
        written = recovery_quarnelo_searched_files(target_.path().c_str(), 0, 0, 1, &incident, result());
    }
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(incident.error_code, -1);
    EXPECT_STREQ(incident.error_message,
                 "Failed to write 1 of 1 found files into the target directory!");
    EXPECT_EQ(velto_session_get_result_num(s_), 0u);
    {
        // The same refusal through the chosen numbers, which return nothing: the message is the
        // only report of the failure.
        WithoutPermissionOverride as_a_user;
        const uint32_t numbers[] = {0};
        recovery_quarnelo_choosed_files(target_.path().c_str(), numbers, 1, &incident);
    }
    EXPECT_STREQ(incident.error_message,
                 "Failed to write 1 of 1 found files into the target directory!");
    chmod(target_.path().c_str(), 0755);
    EXPECT_TRUE(files(target_.path()).empty());
}

} // namespace

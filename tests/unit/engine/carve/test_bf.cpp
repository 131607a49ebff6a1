// The brute-force pass: a cjpeg picture split in two fragments with foreign blocks between
// them is joined back byte for byte by a search run with paranoid 2, which the carving
// pass alone cannot do; a picture whose second fragment is missing, and a report directory
// that does not exist, leave nothing behind.  And the three answers of file_finish_bf.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "carve/file_list.h"
#include "carve/qubf.h"
#include "carve/qurecn.h"
#include "carve/velto_quarnelo.h"
#include "core/velto_session.h"
#include "disk/fnctdsk.h"
#include "formats/recognizer_kit.h"
#include "logcapture.h"
#include "memdisk.h"
#include "winapi.h"

namespace {

using recognizer_kit::Bytes;

const size_t BLOCK = 512;
const uint64_t PICTURE_AT = 128 * BLOCK; // sector 128: recorded as "f0000128.jpg"

// Foreign blocks the picture's data check refuses: no 0xFF but an "FF 01" marker near
// the start of each block.
Bytes foreign_blocks(size_t blocks, uint32_t seed) {
    Bytes b = recognizer_kit::filler(blocks * BLOCK, seed);
    std::replace(b.begin(), b.end(), uint8_t(0xFF), uint8_t(0x00));
    for (size_t i = 0; i < blocks; i++) {
        b[i * BLOCK + 16] = 0xFF;
        b[i * BLOCK + 17] = 0x01;
    }
    return b;
}

// The picture cut into len(gaps) + 1 fragments of about the same size (whole blocks but
// the last), placed from PICTURE_AT with gaps[i] foreign blocks after fragment i; the last
// fragment only when `last` is set; then `tail` foreign blocks.  runs receives the disk
// extents of the fragments placed, padded to whole blocks.
Bytes fragmented(const Bytes &picture, const std::vector<size_t> &gaps, bool last, size_t tail,
                 std::vector<std::pair<uint64_t, uint64_t>> *runs = nullptr) {
    Bytes image = foreign_blocks(PICTURE_AT / BLOCK, 1);
    size_t from = 0;
    for (size_t i = 0; i <= gaps.size(); i++) {
        const size_t to = i < gaps.size()
                              ? picture.size() * (i + 1) / (gaps.size() + 1) / BLOCK * BLOCK
                              : picture.size();
        if (i == gaps.size() && !last)
            break;
        const uint64_t at = image.size();
        image.insert(image.end(), picture.begin() + from, picture.begin() + to);
        image.resize((image.size() + BLOCK - 1) / BLOCK * BLOCK, 0x20);
        if (runs != nullptr)
            runs->emplace_back(at, image.size() - 1);
        if (i < gaps.size()) {
            const Bytes between = foreign_blocks(gaps[i], 2 + (uint32_t)i);
            image.insert(image.end(), between.begin(), between.end());
        }
        from = to;
    }
    const Bytes after = foreign_blocks(tail, 9);
    image.insert(image.end(), after.begin(), after.end());
    return image;
}

struct Search {
    std::vector<std::string> written; // files in the report directory, report aside
    std::vector<Bytes> written_bytes;
    struct Found {
        std::string name;
        uint64_t size;
        std::vector<std::pair<uint64_t, uint64_t>> runs; // disk offsets, first and last byte
    };
    std::vector<Found> result; // the files of the search result
    std::string log;
    bool image_unchanged = false;
    bool session_left = false;
    std::string report_dir;
};

// One whole search over the image with only JPEG chosen, in a private working directory,
// the report directory "recup_dir.0" made beforehand when asked.
Search run_search(const Bytes &image, int paranoid, bool make_report_dir = true) {
    Search out;
    LogCapture capture;
    EngineTempDir work;
    const std::string old_cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(work.path());
    const std::string report_dir = work.path("recup_dir.0");
    if (make_report_dir)
        std::filesystem::create_directory(report_dir);
    out.report_dir = report_dir;

    if (global_vaz_velto_session == nullptr)
        global_vaz_velto_session = new_velto_session();
    reset_the_latter_half_of_velto_session(global_vaz_velto_session);
    velto_session_init_quarnelo_search_result();
    quarnelo_reset_counters_for_tests();
    std::vector<unsigned int> saved;
    for (int i = 0; list_file_enable[i].file_hint != nullptr; i++) {
        saved.push_back(list_file_enable[i].enable);
        list_file_enable[i].enable = list_file_enable[i].file_hint == &file_hint_jpg ? 1 : 0;
    }

    disk_t *disk = memdisk_new(image);
    partition_t *partition = partition_new(nullptr);
    partition->part_offset = 0;
    partition->part_size = disk->disk_size;
    std::string recup_dir = work.path("recup_dir");
    qu_param params{};
    params.disk = disk;
    params.partition = partition;
    params.blocksize = BLOCK;
    params.recup_dir = recup_dir.data();
    qu_options options{};
    options.paranoid = paranoid;
    options.verbose = 1;
    options.list_file_format = list_file_enable;
    alloc_data_t list;
    INIT_MV_LIST_HEAD(&list.list);
    init_search_space(&list, disk, partition);
    quarnelo(&params, &options, &list);

    out.log = capture.text();
    out.session_left = std::filesystem::exists("quarnelo.ses");
    if (std::filesystem::exists(report_dir)) {
        std::set<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(report_dir))
            if (e.path().filename() != "report.xml")
                names.insert(e.path().filename().string());
        for (const std::string &n : names) {
            out.written.push_back(n);
            out.written_bytes.push_back(recognizer_kit::read_file(report_dir + "/" + n));
        }
    }
    const auto *result =
        static_cast<const velto_quarnelo_result_t *>(global_vaz_velto_session->result);
    for (uint32_t i = 0; result != nullptr && i < result->result_num; i++) {
        const velto_quarnelo_meta_file_t *record = velto_quarnelo_record(result, i);
        Search::Found f{record->filename, record->file_size, {}};
        const struct mv_list_head *pos;
        for (pos = record->location.list.next; pos != &record->location.list; pos = pos->next) {
            const alloc_list_t *run = mv_list_entry(const_cast<struct mv_list_head *>(pos), alloc_list_t, list);
            f.runs.emplace_back(run->start, run->end);
        }
        out.result.push_back(f);
    }
    const memdisk_state *state = memdisk_of(disk);
    out.image_unchanged = state->bytes == image && state->write_calls == 0;

    reset_the_latter_half_of_velto_session(global_vaz_velto_session);
    for (size_t i = 0; i < saved.size(); i++)
        list_file_enable[i].enable = saved[i];
    free(partition);
    disk->clean(disk);
    std::filesystem::current_path(old_cwd);
    return out;
}

Bytes picture() {
    const Bytes jpg = recognizer_kit::sample("photo-baseline.jpg");
    EXPECT_GT(jpg.size(), 8 * BLOCK) << "the sample is too small to split";
    return jpg;
}

struct JoinCase {
    std::vector<size_t> gaps; // foreign blocks after each fragment but the last
    const char *phase_found;  // the phase that joins the picture
    const char *phase_empty;  // the other phase
};

// The gaps, so that a failing case names its fragments.
std::ostream &operator<<(std::ostream &os, const JoinCase &c) {
    os << "gaps";
    for (const size_t g : c.gaps)
        os << ' ' << g;
    return os;
}

class BruteForceJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(BruteForceJoin, TwoFragmentsComeBackWholeUnderTheReportDirectory) {
    const JoinCase c = GetParam();
    const Bytes jpg = picture();
    ASSERT_FALSE(jpg.empty());
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    const Bytes image = fragmented(jpg, c.gaps, true, 64, &runs);

    // The carving pass alone keeps nothing of it.
    const Search plain = run_search(image, 1);
    EXPECT_TRUE(plain.result.empty());
    EXPECT_TRUE(plain.written.empty());
    EXPECT_EQ(plain.log.find("phase="), std::string::npos);
    EXPECT_TRUE(plain.image_unchanged);

    const Search bf = run_search(image, 2);
    ASSERT_EQ(bf.written, std::vector<std::string>{"f0000128.jpg"}) << bf.log;
    EXPECT_TRUE(bf.written_bytes[0] == jpg) << "written " << bf.written_bytes[0].size()
                                            << " bytes of " << jpg.size();
    // The result records the file with one run per fragment, the foreign blocks left out.
    ASSERT_EQ(bf.result.size(), 1u);
    EXPECT_EQ(bf.result[0].name, "file1.jpg");
    EXPECT_EQ(bf.result[0].size, jpg.size());
    EXPECT_EQ(bf.result[0].runs, runs);
    EXPECT_NE(bf.log.find("quarnelo_bf_frag " + bf.report_dir + "/f0000128.jpg, "
                          "original_offset_ok="),
              std::string::npos)
        << bf.log;
    EXPECT_NE(bf.log.find(c.phase_found), std::string::npos) << bf.log;
    EXPECT_NE(bf.log.find(c.phase_empty), std::string::npos) << bf.log;
    EXPECT_FALSE(bf.session_left);
    EXPECT_TRUE(bf.image_unchanged);
}

// Phase 0 gives up after 16 skips without progress, phase 1 goes on to 100; the third
// fragment is searched from the end of the second.
INSTANTIATE_TEST_SUITE_P(Gaps, BruteForceJoin,
                         ::testing::Values(JoinCase{{5}, "phase=0 +1", "phase=1 +0"},
                                           JoinCase{{40}, "phase=1 +1", "phase=0 +0"},
                                           JoinCase{{3, 7}, "phase=0 +1", "phase=1 +0"}));

TEST(BruteForce, MissingSecondFragmentKeepsNothingAndEndsNormally) {
    const Bytes jpg = picture();
    ASSERT_FALSE(jpg.empty());
    // Foreign blocks after the first half, then the end of the disk.
    const Search bf = run_search(fragmented(jpg, {8}, false, 0), 2);
    EXPECT_TRUE(bf.written.empty()) << "the unfinished copy was left behind";
    EXPECT_TRUE(bf.result.empty());
    EXPECT_NE(bf.log.find("quarnelo_bf_frag " + bf.report_dir + "/f0000128.jpg, "),
              std::string::npos)
        << bf.log;
    EXPECT_NE(bf.log.find("phase=0 +0"), std::string::npos);
    EXPECT_NE(bf.log.find("phase=1 +0"), std::string::npos);
    // The header goes back to the search space: it is counted as an invalid file.
    EXPECT_NE(bf.log.find("1 invalid files found and rejected"), std::string::npos) << bf.log;
    EXPECT_FALSE(bf.session_left); // the driver went on to its normal end
    EXPECT_TRUE(bf.image_unchanged);
}

TEST(BruteForce, ReportDirectoryMissingEndsTheSearchWithCannotCreate) {
    const Bytes jpg = picture();
    ASSERT_FALSE(jpg.empty());
    const Search bf =
        run_search(fragmented(jpg, {5}, true, 64), 2, false);
    EXPECT_NE(bf.log.find("Cannot create file "), std::string::npos) << bf.log;
    EXPECT_EQ(bf.log.find("phase=1"), std::string::npos); // no second phase
    EXPECT_TRUE(bf.result.empty());
    EXPECT_TRUE(bf.session_left); // the pass failed: the session stays for a resume
    EXPECT_TRUE(bf.image_unchanged);
}

// file_finish_bf with a test format whose check answers as told.
uint64_t check_size = 0;
uint64_t check_error = 0;
void file_check_told(file_recovery_t *file) {
    file->file_size = check_size;
    file->offset_error = check_error;
}
file_hint_t hint_told{"tst", "", 2199023255551ull, 1, 1, nullptr};

TEST(FileFinishBf, KeptRejectedAndUnfinished) {
    EngineTempDir dir;
    disk_t *disk = memdisk_new_size(1 << 20);
    partition_t *partition = partition_new(nullptr);
    partition->part_size = 1 << 20;
    qu_param params{};
    params.disk = disk;
    params.partition = partition;
    params.blocksize = BLOCK;
    params.status = STATUS_EXT2_OFF_BF;
    file_stat_t stat{0, 0, &hint_told};
    alloc_data_t list;
    INIT_MV_LIST_HEAD(&list.list);
    const std::string name = dir.path("f0000016.tst");

    // A file of 4 blocks at sector 16, written under its name; the search space lies after it.
    const auto make = [&](file_recovery_t &file) {
        file.blocksize = BLOCK;
        reset_file_recovery(&file);
        file.file_stat = &stat;
        file.extension = "tst";
        file.file_check = file_check_told;
        file.location.start = 16 * BLOCK;
        file.file_size = 4 * BLOCK;
        snprintf(file.filename, sizeof(file.filename), "%s", name.c_str());
        alloc_list_t *run = static_cast<alloc_list_t *>(MALLOC(sizeof(alloc_list_t)));
        run->start = 16 * BLOCK;
        run->end = 20 * BLOCK - 1;
        run->data = 1;
        mv_list_add_tail(&run->list, &file.location.list);
        file.handle = vtmv_fopen(name.c_str(), "w+b");
        const Bytes zeros(4 * BLOCK, 0);
        fwrite(zeros.data(), 1, zeros.size(), file.handle);
        partition_t whole = *partition;
        whole.part_offset = 20 * BLOCK;
        whole.part_size = (1 << 20) - 20 * BLOCK;
        init_search_space(&list, disk, &whole);
    };

    file_recovery_t file;
    file.blocksize = BLOCK;
    reset_file_recovery(&file);
    EXPECT_EQ(file_finish_bf(&file, &params, &list), 0); // nothing in progress

    make(file);
    check_size = 1000;
    check_error = 0;
    EXPECT_EQ(file_finish_bf(&file, &params, &list), 1);
    EXPECT_EQ(file.file_size, 1000u);
    EXPECT_EQ(file.handle, nullptr);
    EXPECT_TRUE(mv_list_empty(&file.location.list));
    // The blocks past the size went back to the search space.
    ASSERT_FALSE(mv_list_empty(&list.list));
    EXPECT_EQ(mv_list_entry(list.list.next, alloc_data_t, list)->start, 18 * BLOCK);
    EXPECT_TRUE(std::filesystem::exists(name));
    free_list_search_space(&list);

    make(file);
    check_size = 0;
    check_error = 700;
    EXPECT_EQ(file_finish_bf(&file, &params, &list), -1);
    EXPECT_NE(file.handle, nullptr); // kept open for the fragment search
    EXPECT_FALSE(mv_list_empty(&file.location.list));
    fclose(file.handle);
    file_block_free(&file.location);
    free_list_search_space(&list);

    make(file);
    check_size = 0;
    check_error = 0;
    EXPECT_EQ(file_finish_bf(&file, &params, &list), 0);
    EXPECT_EQ(file.file_stat, nullptr);
    EXPECT_FALSE(std::filesystem::exists(name)) << "a rejected copy stays behind";
    // The whole file went back, its first run with the header mark.
    ASSERT_FALSE(mv_list_empty(&list.list));
    const alloc_data_t *first = mv_list_entry(list.list.next, alloc_data_t, list);
    EXPECT_EQ(first->start, 16 * BLOCK);
    EXPECT_EQ(first->file_stat, &stat);
    free_list_search_space(&list);

    free(partition);
    disk->clean(disk);
}

} // namespace

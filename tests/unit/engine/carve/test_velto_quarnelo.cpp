// The carving result store, its listing, the format choice and the recovery of found
// files, over a store filled by hand and a disk in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "carve/file_list.h"
#include "carve/velto_quarnelo.h"
#include "core/velto_session.h"
#include "logcapture.h"
#include "memdisk.h"

namespace {

// One made-up format for the files recorded by hand, so the real format table is not needed for
// them. add() refers to it through stat_bin.
file_hint_t hint_bin{"bin", "", 0, 1, 1, nullptr};
file_stat_t stat_bin{0, 0, &hint_bin};

// Fills the result store of the global session without running a scan, over a 4 MiB disk in memory
// whose bytes are known. Tests record found files with add(), then list or recover them, and
// compare each copy in target_ with the same range of image_. The session outlives a single test,
// so its result and flags are cleared around each one.
class CarveStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The session is made once and then shared by the tests of this fixture, which is why the
        // reset below has to come before the new result is set up.
        if (global_vaz_velto_session == nullptr)
            global_vaz_velto_session = new_velto_session();
        s_ = global_vaz_velto_session;
        reset_the_latter_half_of_velto_session(s_);
        velto_session_init_quarnelo_search_result();
        image_.resize(4 << 20);
        // The second term makes neighbouring 4096-byte blocks differ, so a copy from the wrong
        // block shows: byte 0 is 0, while byte 4096 is 28672 + 1, which is 1 modulo 256.
        for (size_t i = 0; i < image_.size(); i++)
            image_[i] = static_cast<uint8_t>(i * 7 + i / 4096);
        disk_ = memdisk_new(image_);
        // Recovery calls get no disk argument; the session is where the disk is handed over.
        s_->scanned_disk = disk_;
    }
    void TearDown() override {
        // The session is cleared while the disk it refers to still exists; the disk goes last.
        reset_the_latter_half_of_velto_session(s_);
        // A stop flag set by one test must not reach the next through the shared session.
        velto_session_clear_flags(s_);
        disk_->clean(disk_);
    }
    // Looks the result up on each call, because setting up the store can put a different one into
    // the session.
    velto_quarnelo_result_t *result() {
        return static_cast<velto_quarnelo_result_t *>(s_->result);
    }
    // Records a found file of size bytes at offset, with one run.
    void add(const char *name, uint64_t offset, uint64_t size, int32_t time = 0) {
        file_recovery_t file;
        reset_file_recovery(&file);
        snprintf(file.filename, sizeof(file.filename), "%s", name);
        file.location.start = offset;
        file.file_size = size;
        file.time = time;
        file.extension = "bin";
        file.file_stat = &stat_bin;
        alloc_list_t *run = static_cast<alloc_list_t *>(MALLOC(sizeof(alloc_list_t)));
        run->start = offset;
        // The end is inclusive: 200 bytes at 4096 end at 4295.
        run->end = offset + size - 1;
        run->data = 1;
        mv_list_add_tail(&run->list, &file.location.list);
        velto_quarnelo_addfile_to_result(&file);
        // The runs are released as soon as the file is recorded, and the recovery tests read the
        // file later, so the store cannot depend on this list.
        file_block_free(&file.location);
    }
    std::vector<uint8_t> bytes(uint64_t offset, uint64_t size) const {
        return std::vector<uint8_t>(image_.begin() + offset, image_.begin() + offset + size);
    }
    static std::vector<uint8_t> read(const std::string &path) {
        const std::string text = EngineTempDir::read(path);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    velto_session_t *s_ = nullptr;
    std::vector<uint8_t> image_;
    disk_t *disk_ = nullptr;
    EngineTempDir target_;
};

TEST_F(CarveStore, ListingWindows) {
    add("file1.bin", 0, 100, -5);
    add("file2.bin", 4096, 200);
    add("file3.bin", 8192, 300);
    velto_path_t paths[4];
    velto_incident_t incident;
    // Starting at number 1 with room asked for 10, only the two files left of three are listed.
    ASSERT_EQ(list_quarnelo_searched_files(paths, 1, 10, &incident, result()), 2u);
    EXPECT_EQ(incident.error_code, 0);
    // The number is the position in the whole store, counted from 0, and not the position in the
    // window.
    EXPECT_EQ(paths[0].path_no, 1u);
    EXPECT_STREQ(paths[0].path_fullname, "file2.bin");
    EXPECT_EQ(paths[0].path_attrs, 0x80080);
    EXPECT_EQ(paths[0].path_size, 200u);
    EXPECT_EQ(paths[0].inode, 0u);
    // A time the checks did not set lists as 0; a time before 1970 keeps its sign.
    EXPECT_EQ(paths[1].last_modified, 0u);
    ASSERT_EQ(list_quarnelo_searched_files(paths, 0, 1, &incident, result()), 1u);
    // The 32-bit time is widened with its sign, so -5 becomes 0xFFFFFFFFFFFFFFFB and not
    // 0xFFFFFFFB.
    EXPECT_EQ(paths[0].last_modified, static_cast<uint64_t>(-5));
    // From the count: nothing and no error; one past it: the index error.
    EXPECT_EQ(list_quarnelo_searched_files(paths, 3, 1, &incident, result()), 0u);
    EXPECT_EQ(incident.error_code, 0);
    EXPECT_EQ(list_quarnelo_searched_files(paths, 4, 1, &incident, result()), 0u);
    EXPECT_EQ(incident.error_code, -1);
    EXPECT_STREQ(incident.error_message, "array index error");
    EXPECT_STREQ(incident.function_name, "list_quarnelo_searched_files");
    // A window whose end passes 2^32 lists what exists.
    EXPECT_EQ(list_quarnelo_searched_files(paths, 2, 0xFFFFFFFFu, &incident, result()), 1u);
    // The sum 2 + 0xFFFFFFFF is 0x100000001; cut to 32 bits it would be 1, an end before the
    // start, and the window would come out empty.
    EXPECT_EQ(paths[0].path_no, 2u);
}

TEST_F(CarveStore, ASecondBlockWhenTheFirstIsFull) {
    file_recovery_t file;
    reset_file_recovery(&file);
    file.file_stat = &stat_bin;
    file.extension = "bin";
    // The bound is inclusive, so one record more than a block holds is added, and the last one
    // forces the second block.
    for (uint32_t i = 0; i <= VELTO_QUARNELO_BLOCK_CAPACITY; i++)
        velto_quarnelo_addfile_to_result(&file);
    EXPECT_EQ(result()->block_num, 2u);
    EXPECT_EQ(result()->capacity, 2u * VELTO_QUARNELO_BLOCK_CAPACITY);
    EXPECT_EQ(result()->result_num, VELTO_QUARNELO_BLOCK_CAPACITY + 1);
    // This index is the first record of the second block. Twice the capacity is the first index
    // beyond both blocks and gives null.
    EXPECT_NE(velto_quarnelo_record(result(), VELTO_QUARNELO_BLOCK_CAPACITY), nullptr);
    EXPECT_EQ(velto_quarnelo_record(result(), 2 * VELTO_QUARNELO_BLOCK_CAPACITY), nullptr);
}

TEST_F(CarveStore, AReusedResultRestartsNumberingAndKeepsItsBlocks) {
    add("file1.bin", 0, 100);
    velto_quarnelo_result_t *before = result();
    velto_session_init_quarnelo_search_result();
    // Setting up again with a result in place keeps the same object and only sets its count to 0,
    // so pointers to the result stay valid.
    EXPECT_EQ(result(), before);
    EXPECT_EQ(result()->result_num, 0u);
    // A result freed elsewhere but whose kind was left: a new one is made.
    velto_session_free_quarnelo_search_result(s_->result);
    // Only the pointer is cleared here. The session still names the kind of result, so the set-up
    // must look at the pointer as well before it reuses anything.
    s_->result = nullptr;
    velto_session_init_quarnelo_search_result();
    ASSERT_NE(result(), nullptr);
    EXPECT_EQ(result()->block_num, 1u);
}

TEST_F(CarveStore, FormatListAndChoice) {
    // More rows than there are formats, so the count of 323 comes from the table and not from the
    // size of the buffer.
    std::vector<velto_quarnelo_extension_t> rows(512);
    velto_incident_t incident;
    ASSERT_EQ(velto_quarnelo_list_extensions(rows.data(), 512, &incident), 323u);
    EXPECT_EQ(velto_quarnelo_list_extensions(rows.data(), 0, &incident), 0u);
    EXPECT_EQ(velto_quarnelo_list_extensions(rows.data(), 5, &incident), 5u);
    std::vector<unsigned int> saved;
    for (int i = 0; i < 323; i++)
        saved.push_back(list_file_enable[i].enable);
    // The 5 is given twice: a repeated number simply enables the same format again. Formats not
    // named are switched off.
    const uint32_t some[] = {5, 68, 5};
    velto_quarnelo_enable_search_extensions(some, 3, &incident);
    for (int i = 0; i < 323; i++)
        EXPECT_EQ(list_file_enable[i].enable, i == 5 || i == 68 ? 1u : 0u) << i;
    // One past the last row: refused, nothing changes.
    const uint32_t bad[] = {1, 323};
    velto_quarnelo_enable_search_extensions(bad, 2, &incident);
    // Valid numbers run from 0 to 322. All are checked before the table is touched, so the valid 1
    // in front of 323 is not enabled either, and 68 stays on from the choice before.
    EXPECT_STREQ(incident.error_message, "array index error");
    EXPECT_EQ(list_file_enable[1].enable, 0u);
    EXPECT_EQ(list_file_enable[68].enable, 1u);
    // An empty choice is valid and switches every format off.
    velto_quarnelo_enable_search_extensions(nullptr, 0, &incident);
    for (int i = 0; i < 323; i++)
        EXPECT_EQ(list_file_enable[i].enable, 0u);
    // The table is global and TearDown() does not restore it, so this test has to do it.
    for (int i = 0; i < 323; i++)
        list_file_enable[i].enable = saved[i];
    EXPECT_EQ(velto_get_quarnelo_search_ext_nums(rows.data(), 512, &incident), 0u);
}

TEST_F(CarveStore, RangeCopyInLots) {
    // Each file differs from the others in place, size and content, so a swapped or shortened copy
    // is noticed.
    for (int i = 0; i < 5; i++)
        add(("file" + std::to_string(i + 1) + ".bin").c_str(), 4096u * i, 1000u + i);
    velto_incident_t incident;
    // With lots of 2, the file at index i goes to folder i / 2 + 1: 0 and 1 to file1, 2 and 3 to
    // file2, 4 to file3. The count of 99 is cut to the five files there are.
    EXPECT_EQ(recovery_quarnelo_searched_files(target_.path().c_str(), 2, 0, 99, &incident, result()), 5u);
    EXPECT_EQ(incident.error_code, 0);
    EXPECT_EQ(velto_session_get_result_num(s_), 5u);
    EXPECT_EQ(velto_session_get_progress(s_), 1.0);
    const char *expected[] = {"file1/file1.bin", "file1/file2.bin", "file2/file3.bin",
                              "file2/file4.bin", "file3/file5.bin"};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(read(target_.path(expected[i])), bytes(4096u * i, 1000u + i)) << expected[i];
    // From the count: nothing, progress complete.
    EXPECT_EQ(recovery_quarnelo_searched_files(target_.path().c_str(), 0, 5, 1, &incident, result()), 0u);
    EXPECT_EQ(velto_session_get_progress(s_), 1.0);
    // A start equal to the count is an empty range, but a start beyond it is an error; with five
    // files, 5 passes and 6 does not.
    EXPECT_EQ(recovery_quarnelo_searched_files(target_.path().c_str(), 0, 6, 1, &incident, result()), 0u);
    EXPECT_STREQ(incident.error_message,
                 "array index error: found file 6 is past the end of the result (5 found files)");
}

TEST_F(CarveStore, AStopLeftSetCopiesOneFile) {
    add("file1.bin", 0, 10);
    add("file2.bin", 512, 10);
    // The flag is set before the copy begins, and one file is still written: the stop takes effect
    // between files, not ahead of the first.
    set_velto_session_flags(s_, VELTO_SESSION_FLAG_STOP);
    velto_incident_t incident;
    EXPECT_EQ(recovery_quarnelo_searched_files(target_.path().c_str(), 0, 0, 2, &incident, result()), 1u);
    EXPECT_TRUE(std::filesystem::exists(target_.path("file1.bin")));
    EXPECT_FALSE(std::filesystem::exists(target_.path("file2.bin")));
}

TEST_F(CarveStore, NamesStayOneComponentUnderTheTarget) {
    // Separators must not lead out of the target: each slash turns into an underscore, a backslash
    // is dropped, and a name of only ".." is replaced by "file".
    add("../../escape.bin", 0, 10);
    add("a/b\\c.bin", 512, 10);
    add("..", 1024, 10);
    add("x.bin", 1536, 10);
    // The same name again: the later file gets " (2)" before its extension instead of overwriting
    // the earlier one.
    add("x.bin", 2048, 10);
    velto_incident_t incident;
    EXPECT_EQ(recovery_quarnelo_searched_files(target_.path().c_str(), 0, 0, 5, &incident, result()), 5u);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(target_.path()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order. In the sorted list "x (2).bin" precedes "x.bin",
    // because a space sorts before a dot.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".._.._escape.bin", "a_bc.bin", "file", "x (2).bin",
                                               "x.bin"}));
    EXPECT_EQ(read(target_.path("x (2).bin")), bytes(2048, 10));
}

TEST_F(CarveStore, UnreadableOrUnwritableFilesAreNotCounted) {
    add("file1.bin", 0, 1000);
    add("file2.bin", 1 << 20, 1000);
    memdisk_set_fail_mode(disk_, MEMDISK_FAIL_SHORT);
    // Sector 2049 is the second one of file2.bin, which starts at sector 2048. Its first 512 bytes
    // can therefore be read and the rest cannot.
    memdisk_fail_sector(disk_, (1 << 20) / 512 + 1);
    velto_incident_t incident;
    EXPECT_EQ(recovery_quarnelo_searched_files(target_.path().c_str(), 0, 0, 2, &incident, result()), 1u);
    EXPECT_STREQ(incident.error_message, "Failed to write 1 of 2 found files into the target directory!");
    // What could be read of the failed file stays, and is not counted.
    EXPECT_EQ(read(target_.path("file2.bin")), bytes(1 << 20, 512));
    EXPECT_EQ(velto_session_get_result_num(s_), 1u);
    // A file of which nothing can be read is not made, nor the folder of its lot.
    add("file3.bin", 2 << 20, 1000);
    // Sector 4096 is the very first of file3.bin, so not a single byte of it can be read.
    memdisk_fail_sector(disk_, (2 << 20) / 512);
    // Runs once writing straight into the target and once with lots of 1, where the file would
    // have gone into the folder file1.
    for (const uint32_t lots : {0u, 1u}) {
        EXPECT_EQ(recovery_quarnelo_searched_files(target_.path().c_str(), lots, 2, 1, &incident, result()), 0u);
        EXPECT_STREQ(incident.error_message, "Failed to write 1 of 1 found files into the target directory!");
    }
    EXPECT_FALSE(std::filesystem::exists(target_.path("file3.bin")));
    EXPECT_FALSE(std::filesystem::exists(target_.path("file1")));
    const std::string missing = target_.path("missing");
    // A target directory that does not exist is an error; file1.bin is readable, so only the
    // target can make this copy fail.
    EXPECT_EQ(recovery_quarnelo_searched_files(missing.c_str(), 0, 0, 1, &incident, result()), 0u);
    EXPECT_EQ(incident.error_code, -1);
}

TEST_F(CarveStore, ChosenNumbersAndBuffers) {
    // One byte more than 1 MiB, so the last of its 2049 sectors counts for a single byte and the
    // copy must not be rounded up to whole sectors.
    add("file1.bin", 0, 1048577);
    add("file2.bin", 2 << 20, 512);
    velto_incident_t incident;
    // A number past the end refuses the whole choice before anything is written.
    const uint32_t wrong[] = {1, 0, 7};
    recovery_quarnelo_choosed_files(target_.path().c_str(), wrong, 3, &incident);
    EXPECT_STREQ(incident.error_message,
                 "array index error: found file 7 is past the end of the result (2 found files)");
    // The numbers 1 and 0 are valid and come before the 7, so an empty directory shows that the
    // check is done ahead of the first copy.
    EXPECT_TRUE(std::filesystem::is_empty(target_.path()));
    const uint32_t numbers[] = {1, 0};
    velto_session_set_result_num(s_, 4); // not set back to 0 first
    recovery_quarnelo_choosed_files(target_.path().c_str(), numbers, 2, &incident);
    EXPECT_EQ(incident.error_code, 0) << incident.error_message;
    // The copies are added to the number already in the session, 4 + 2, so a caller who wants only
    // this call's count has to set it to 0 beforehand.
    EXPECT_EQ(velto_session_get_result_num(s_), 6u);
    EXPECT_EQ(read(target_.path("file1.bin")), bytes(0, 1048577));
    EXPECT_EQ(read(target_.path("file2.bin")), bytes(2 << 20, 512));

    std::vector<char> buffer(1048577);
    EXPECT_EQ(recovery_quarnelo_file_to_buff(0, buffer.data(), 1048577, &incident, result()), 1048577u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), bytes(0, 1048577));
    // The buffer is one byte too small. Nothing is reported as copied, and the code -100 lets a
    // caller tell this case from other errors, which give -1.
    EXPECT_EQ(recovery_quarnelo_file_to_buff(0, buffer.data(), 1048576, &incident, result()), 0u);
    EXPECT_EQ(incident.error_code, -100);
    EXPECT_STREQ(incident.error_message, "insufficient buff");
    // A single file has no empty range: a number equal to the count is already an error here,
    // unlike the start of a range copy.
    EXPECT_EQ(recovery_quarnelo_file_to_buff(2, buffer.data(), 1048577, &incident, result()), 0u);
    EXPECT_STREQ(incident.error_message,
                 "array index error: found file 2 is past the end of the result (2 found files)");
    memdisk_fail_sector(disk_, (2 << 20) / 512);
    // An unreadable sector makes the whole call return 0 with an error.
    EXPECT_EQ(recovery_quarnelo_file_to_buff(1, buffer.data(), 1048577, &incident, result()), 0u);
    EXPECT_EQ(incident.error_code, -1);
}

TEST(CarveNames, Conversions) {
    char out[257] = {0};
    // The return value is the room left of 256 bytes, not the length written; the 257th byte of
    // out is for the terminator.
    EXPECT_EQ(utf8_to_gbk("file1.txt", out), 256 - 9);
    EXPECT_STREQ(out, "file1.txt");
    memset(out, 0, sizeof(out));
    // The character takes three bytes in UTF-8 but two in GBK, so with ".txt" six bytes are used,
    // not seven.
    EXPECT_EQ(utf8_to_gbk("\xE4\xB8\xAD.txt", out), 256 - 6); // one character, two bytes
    // The byte 0xFF cannot occur in UTF-8, so the input is refused with -1.
    EXPECT_EQ(utf8_to_gbk("\xFF\xFE", out), -1);
    // An array and not a pointer to a literal, because squeeze() removes the characters in place.
    char text[] = "a\\b\\c";
    squeeze(text, '\\');
    EXPECT_STREQ(text, "abc");
}

} // namespace

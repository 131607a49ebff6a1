// The session file "quarnelo.ses" and the DFXML report, written in a directory of their
// own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "carve/dfxml.h"
#include "carve/file_list.h"
#include "carve/qucfg.h"
#include "carve/sessionp.h"
#include "disk/fnctdsk.h"
#include "logcapture.h"
#include "memdisk.h"

namespace {

// Every test runs in a directory of its own, since the session file and the report are opened by
// relative names. SetUp() builds the disk, partition, parameters and options that session_save()
// reads. A test then appends ranges with add(), saves, and compares the result through
// session_text(). The format table list_file_enable is global, so its state is saved and put back
// around each test.
class CarveSessionFiles : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        INIT_MV_LIST_HEAD(&list_.list);
        disk_ = memdisk_new_size(1 << 20);
        // The device name is replaced by a heap copy, because it is the first item of the session
        // file and the expected texts spell it out.
        free(disk_->device);
        disk_->device = strdup("\\\\.\\PhysicalDrive3");
        partition_ = partition_new(nullptr);
        partition_->part_offset = 0;
        partition_->part_size = 1 << 20;
        partition_->order = 2;
        params_ = qu_param{};
        params_.disk = disk_;
        params_.partition = partition_;
        params_.blocksize = 512;
        params_.status = STATUS_EXT2_OFF;
        // In bytes; the session file gives it in sectors of 512, so 2048 appears as the 4 after
        // "status=ext2_off".
        params_.offset = 2048;
        // The options point at the global table itself, so a format that a test switches
        // afterwards is seen by session_save() without changing options_.
        options_ = qu_options{1, 0, 0, 0, 0, 1, list_file_enable};
        saved_.clear();
        // The table has no count; it ends at the entry whose file_hint is null. The values are
        // taken before the reset below, otherwise TearDown() would restore the defaults instead of
        // the earlier state.
        for (int i = 0; list_file_enable[i].file_hint != nullptr; i++)
            saved_.push_back(list_file_enable[i].enable);
        reset_list_file_enable(list_file_enable);
    }
    void TearDown() override {
        for (size_t i = 0; i < saved_.size(); i++)
            list_file_enable[i].enable = saved_[i];
        free_list_search_space(&list_);
        free(partition_);
        free(disk_->model); // the memory disk releases only what it made
        disk_->model = nullptr;
        disk_->clean(disk_);
        std::filesystem::current_path(old_);
    }
    // Both bounds are byte offsets and end is inclusive. The node comes from the heap because
    // free_list_search_space() releases the whole list in TearDown().
    void add(uint64_t start, uint64_t end) {
        alloc_data_t *r = static_cast<alloc_data_t *>(MALLOC(sizeof(alloc_data_t)));
        r->start = start;
        r->end = end;
        r->file_stat = nullptr;
        r->data = 1;
        mv_list_add_tail(&r->list, &list_.list);
    }
    // Checks the fixed parts of the file and returns the rest: 40960 zero bytes are cut from the
    // end, then the first line, which changes with the time of writing, is dropped.
    std::string session_text() {
        std::string text = EngineTempDir::read("quarnelo.ses");
        EXPECT_GE(text.size(), 40960u);
        EXPECT_EQ(text.substr(text.size() - 40960), std::string(40960, '\0'));
        text.resize(text.size() - 40960);
        // The time of writing, then the rest.
        EXPECT_EQ(text[0], '#');
        return text.substr(text.find('\n') + 1);
    }
    EngineTempDir dir_;
    std::filesystem::path old_;
    alloc_data_t list_;
    disk_t *disk_ = nullptr;
    partition_t *partition_ = nullptr;
    qu_param params_;
    qu_options options_;
    std::vector<unsigned int> saved_;
};

TEST_F(CarveSessionFiles, SessionFileOfTheCarvingPass) {
    add(4096, 8191);
    add(16384, 1048575);
    // Bounds are divided by 512 on writing: 4096 to 8191 becomes 8-15, and 16384 to 1048575
    // becomes 32-2047, where 2047 is the last sector of the 1 MiB disk.
    ASSERT_EQ(session_save(&list_, &params_, &options_), 0);
    // Every format at its default: "fileopt," directly followed by "options,".
    EXPECT_EQ(session_text(), "\\\\.\\PhysicalDrive3 ,2,blocksize,512,fileopt,options,paranoid,"
                              "keep_corrupted_file_no,wholespace,search,status=ext2_off,4,inter\n"
                              "8-15\n32-2047\n");
}

TEST_F(CarveSessionFiles, SessionFileFormatChoices) {
    const int tar = [] {
        for (int i = 0; list_file_enable[i].file_hint != nullptr; i++)
            if (std::string(list_file_enable[i].file_hint->extension) == "tar")
                return i;
        return -1;
    }();
    // The search gives -1 when no format has this extension, and the index is used as a subscript
    // below, so the test must stop here.
    ASSERT_GE(tar, 0);
    // One format only: everything disabled but that one.
    for (int i = 0; list_file_enable[i].file_hint != nullptr; i++)
        list_file_enable[i].enable = i == tar ? 1 : 0;
    params_.status = STATUS_FIND_OFFSET; // no position in this state
    params_.blocksize = 0;               // no block-size item
    ASSERT_EQ(session_save(&list_, &params_, &options_), 0);
    // With everything off but one format, the file holds a general "everything,disable" and then
    // the exception. No range was added, so the text ends after the "inter" line.
    EXPECT_EQ(session_text(), "\\\\.\\PhysicalDrive3 ,2,fileopt,everything,disable,tar,enable,"
                              "options,paranoid,keep_corrupted_file_no,wholespace,search,"
                              "status=find_offset,inter\n");
    // One default flipped: only that one is named.
    reset_list_file_enable(list_file_enable);
    list_file_enable[tar].enable = 0;
    ASSERT_EQ(session_save(&list_, &params_, &options_), 0);
    // "fileopt," right before and "options," right after show that no other format is named. Only
    // this part is compared, as the status and block size are still those set above.
    EXPECT_NE(session_text().find("fileopt,tar,disable,options,"), std::string::npos);
}

TEST_F(CarveSessionFiles, NothingIsWrittenOnceTheSearchHasEnded) {
    params_.status = STATUS_QUIT;
    EXPECT_EQ(session_save(&list_, &params_, &options_), 0);
    EXPECT_FALSE(std::filesystem::exists("quarnelo.ses"));
    // Null arguments are accepted, and the file then holds nothing but the 40960 zero bytes.
    EXPECT_EQ(session_save(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(EngineTempDir::read("quarnelo.ses"), std::string(40960, '\0'));
}

TEST_F(CarveSessionFiles, SessionFileReadBack) {
    add(4096, 8191);
    ASSERT_EQ(session_save(&list_, &params_, &options_), 0);
    // A list of its own, since list_ still holds the saved range and would hide a load that added
    // nothing.
    alloc_data_t loaded;
    INIT_MV_LIST_HEAD(&loaded.list);
    char *device = nullptr, *cmd = nullptr;
    ASSERT_EQ(session_load(&device, &cmd, &loaded), 0);
    EXPECT_STREQ(device, "\\\\.\\PhysicalDrive3");
    // The command ends exactly in "inter", so the line break of the file is not part of it.
    EXPECT_EQ(std::string(cmd).rfind("inter"), std::string(cmd).size() - 5);
    ASSERT_FALSE(mv_list_empty(&loaded.list));
    // The cast from the list node to the range is right only while list is the first member of
    // alloc_data_t.
    const alloc_data_t *r = reinterpret_cast<const alloc_data_t *>(loaded.list.next);
    // Ranges come back in sectors, as they stand in the file: the saved 4096 to 8191 reads as 8 to
    // 15.
    EXPECT_EQ(r->start, 8u);
    EXPECT_EQ(r->end, 15u);
    free(device);
    free(cmd);
    free_list_search_space(&loaded);
}

TEST_F(CarveSessionFiles, ReportOnlyWhenItsDirectoryExists) {
    // The directory .0 is not there yet, so no report is opened, and the two calls after it must
    // cope with that.
    xml_open("", 0);
    xml_setup(disk_, partition_);
    xml_shutdown();
    EXPECT_FALSE(std::filesystem::exists(".0/report.xml"));

    std::filesystem::create_directory(".0");
    free(disk_->model);
    disk_->model = strdup("R&D <1>");
    partition_->blocksize = 0;
    xml_open("", 0);
    xml_setup(disk_, partition_);
    file_recovery_t file;
    reset_file_recovery(&file);
    snprintf(file.filename, sizeof(file.filename), ".0/f0000008.tar");
    file.file_size = 1500;
    // Start, inclusive end and the data mark. The middle run has mark 0 and is left out, so the
    // third starts at file offset 1024, the length of the first (5119 - 4096 + 1), and not at
    // 1536.
    const uint64_t runs[][3] = {{4096, 5119, 1}, {6144, 6655, 0}, {8192, 8703, 1}};
    for (const auto &r : runs) {
        alloc_list_t *run = static_cast<alloc_list_t *>(MALLOC(sizeof(alloc_list_t)));
        run->start = r[0];
        run->end = r[1];
        run->data = static_cast<unsigned int>(r[2]);
        mv_list_add_tail(&run->list, &file.location.list);
    }
    xml_log_file_recovered(&file);
    snprintf(file.filename, sizeof(file.filename), ".0/f0000020.tar");
    xml_log_file_recovered(&file);
    // Both logged files share this run list, so it is released only after the second call.
    file_block_free(&file.location);
    xml_shutdown();
    xml_close();
    const std::string report = EngineTempDir::read(".0/report.xml");
    EXPECT_EQ(report.rfind("<?xml version='1.0' encoding='UTF-8'?>\n<dfxml xmloutputversion='1.0'>\n", 0), 0u);
    EXPECT_NE(report.find("    <package>Quarnelo</package>\n"), std::string::npos);
    EXPECT_NE(report.find("<image_filename>\\\\.\\PhysicalDrive3</image_filename>"), std::string::npos);
    // Special characters of text are entities, so the report stays well-formed XML.
    EXPECT_NE(report.find("<device_model>R&amp;D &lt;1&gt;</device_model>"), std::string::npos);
    // The partition's block size was set to 0, and the element is then left out rather than
    // written as 0.
    EXPECT_EQ(report.find("block_size"), std::string::npos);
    // Two file objects after the configuration; the skipped run does not count.
    const size_t config = report.find("  <configuration>\n  </configuration>\n");
    ASSERT_NE(config, std::string::npos);
    // Searching only from the configuration onward also proves that the file objects come after
    // it.
    const std::string files = report.substr(config);
    EXPECT_NE(files.find("  <fileobject>\n    <filename>f0000008.tar</filename>\n"
                         "    <filesize>1500</filesize>\n    <byte_runs>\n"
                         "      <byte_run offset='0' img_offset='4096' len='1024'/>\n"
                         "      <byte_run offset='1024' img_offset='8192' len='512'/>\n"
                         "    </byte_runs>\n  </fileobject>\n"),
              std::string::npos)
        << files;
    EXPECT_NE(files.find("<filename>f0000020.tar</filename>"), std::string::npos);
    EXPECT_EQ(report.substr(report.size() - 9), "</dfxml>\n");
}

} // namespace

// The hand-over of finished files: the second chance of archives whose check finds no
// end, the cap at the disk's end, the minimum size, names and counters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "carve/quarnelo.h"
#include "carve/velto_quarnelo.h"
#include "core/velto_session.h"
#include "disk/fnctdsk.h"
#include "memdisk.h"
#include "winapi.h"

namespace {

// How the test format's file check answers, and what it saw.
uint64_t check_answer = 0;
uint64_t check_saw_size = 0;
void file_check_test(file_recovery_t *file) {
    check_saw_size = file->file_size;
    file->file_size = check_answer;
}

file_hint_t hint_zip{"zip", "", 2199023255551ull, 1, 1, nullptr};
file_hint_t hint_txt{"txt", "", 2199023255551ull, 1, 1, nullptr};

class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        if (global_vaz_velto_session == nullptr)
            global_vaz_velto_session = new_velto_session();
        reset_the_latter_half_of_velto_session(global_vaz_velto_session);
        velto_session_init_quarnelo_search_result();
        quarnelo_reset_counters_for_tests();
        disk_ = memdisk_new_size(32 << 20);
        partition_ = partition_new(nullptr);
        partition_->part_size = 32 << 20;
        params_ = qu_param{};
        params_.disk = disk_;
        params_.partition = partition_;
        params_.blocksize = 512;
        params_.status = STATUS_EXT2_OFF;
        INIT_MV_LIST_HEAD(&list_.list);
        stat_zip_ = file_stat_t{0, 0, &hint_zip};
        stat_txt_ = file_stat_t{0, 0, &hint_txt};
    }
    void TearDown() override {
        free_list_search_space(&list_);
        reset_the_latter_half_of_velto_session(global_vaz_velto_session);
        free(partition_);
        disk_->clean(disk_);
    }
    // A file of size bytes at start in one run, with a copy of those bytes.
    void make(file_recovery_t &file, file_stat_t *stat, uint64_t start, uint64_t size) {
        reset_file_recovery(&file);
        file.file_stat = stat;
        file.extension = stat->file_hint->extension;
        file.location.start = start;
        file.file_size = size;
        file.file_check = file_check_test;
        snprintf(file.filename, sizeof(file.filename), ".0/f%07u.%s", (unsigned)(start / 512),
                 file.extension);
        alloc_list_t *run = static_cast<alloc_list_t *>(MALLOC(sizeof(alloc_list_t)));
        run->start = start;
        run->end = start + size - 1;
        run->data = 1;
        mv_list_add_tail(&run->list, &file.location.list);
        file.handle = vtmv_tmpfile();
        std::string zeros(size, '\0');
        fwrite(zeros.data(), 1, zeros.size(), file.handle);
    }
    const velto_quarnelo_result_t *result() const {
        return static_cast<const velto_quarnelo_result_t *>(global_vaz_velto_session->result);
    }
    disk_t *disk_ = nullptr;
    partition_t *partition_ = nullptr;
    qu_param params_;
    alloc_data_t list_;
    file_stat_t stat_zip_, stat_txt_;
};

TEST_F(HandOver, AnArchiveWithoutAnEndIsRecheckedOnThirtyMegabytes) {
    file_recovery_t file;
    make(file, &stat_zip_, 0, 4096);
    check_answer = 0;
    file.offset_error = 1000;
    // Still no end in the recopied 30 MiB: only the part before the error is kept.
    EXPECT_EQ(file_finish2(&file, &params_, 1, &list_), PFSTATUS_OK);
    EXPECT_EQ(check_saw_size, 31457280u);
    ASSERT_EQ(result()->result_num, 1u);
    EXPECT_EQ(velto_quarnelo_record(result(), 0)->file_size, 1000u);
    // No error recorded and no end: rejected, never 30 MiB of what follows.
    make(file, &stat_zip_, 65536, 4096);
    EXPECT_EQ(file_finish2(&file, &params_, 1, &list_), PFSTATUS_BAD);
    EXPECT_EQ(result()->result_num, 1u);
    // Good beyond the limit: kept at the limit, without a recopy.
    make(file, &stat_zip_, 131072, 31u << 20);
    file.offset_error = (31u << 20) - 1000;
    check_saw_size = 0;
    EXPECT_NE(file_finish2(&file, &params_, 1, &list_), PFSTATUS_BAD);
    EXPECT_EQ(check_saw_size, 31u << 20);
    EXPECT_EQ(velto_quarnelo_record(result(), 1)->file_size, 31457280u);
}

TEST_F(HandOver, SizesStopAtTheCarvedBytesAndTheDisksEndAndBelowTheMinimumAreRejected) {
    file_recovery_t file;
    make(file, &stat_txt_, (32 << 20) - 1024, 1024);
    check_answer = 1 << 20; // a check claiming more than the disk holds after the start
    EXPECT_NE(file_finish2(&file, &params_, 1, &list_), PFSTATUS_BAD);
    EXPECT_EQ(velto_quarnelo_record(result(), 0)->file_size, 1024u);
    // A check claiming more than was carved keeps the carved bytes only.
    make(file, &stat_txt_, 1 << 20, 1024);
    check_answer = 8192;
    EXPECT_NE(file_finish2(&file, &params_, 1, &list_), PFSTATUS_BAD);
    EXPECT_EQ(velto_quarnelo_record(result(), 1)->file_size, 1024u);
    make(file, &stat_txt_, 0, 512);
    file.min_filesize = 600;
    check_answer = 100;
    EXPECT_EQ(file_finish2(&file, &params_, 1, &list_), PFSTATUS_BAD);
    // Its blocks went back, marked at the header.
    ASSERT_FALSE(mv_list_empty(&list_.list));
    const alloc_data_t *r = reinterpret_cast<const alloc_data_t *>(list_.list.next);
    EXPECT_EQ(r->start, 0u);
    EXPECT_EQ(r->file_stat, &stat_txt_);
}

TEST_F(HandOver, NamesCountPerExtensionForTheProcess) {
    file_recovery_t file;
    check_answer = 512;
    for (uint64_t start : {0u, 4096u}) {
        make(file, &stat_txt_, start, 512);
        file_finish2(&file, &params_, 1, &list_);
    }
    make(file, &stat_zip_, 8192, 512);
    file.offset_error = 0;
    file_finish2(&file, &params_, 1, &list_);
    ASSERT_EQ(result()->result_num, 3u);
    EXPECT_STREQ(velto_quarnelo_record(result(), 0)->filename, "file1.txt");
    EXPECT_STREQ(velto_quarnelo_record(result(), 1)->filename, "file2.txt");
    EXPECT_STREQ(velto_quarnelo_record(result(), 2)->filename, "file1.zip");
    // A later search goes on counting.
    velto_session_init_quarnelo_search_result();
    make(file, &stat_txt_, 12288, 512);
    file_finish2(&file, &params_, 1, &list_);
    EXPECT_STREQ(velto_quarnelo_record(result(), 0)->filename, "file3.txt");
}

} // namespace

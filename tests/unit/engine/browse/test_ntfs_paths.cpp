// The NTFS scan's paths and the undelete's counts over tests/fixtures/ntfs-paths.img.xz:
// deleted files in folders that still exist (some deep, one with an attribute list, two
// with DOS names beside their long ones) come back under their full paths; a file whose
// folder's record now holds another folder is filed under "lostfiles". The undelete
// counts the files it wrote whole and reports the others, also on a volume cut short.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "browse/ntfs_vaz.h"
#include "evidence/start_signature.h"
#include "browse/velto_ntfs_undelete.h"
#include "carve/file_kind.h"
#include "core/velto_session.h"
#include "fixtures.h"
#include "memdisk.h"

namespace {

namespace fs = std::filesystem;

const uint32_t CLUSTER = 4096;

const std::vector<uint8_t> &the_volume() {
    static const std::vector<uint8_t> bytes = committed_image("ntfs-paths.img");
    return bytes;
}

// The deleted files as the scan must list them (as an independent reader lists them,
// with its orphan folder as "lostfiles" and a placeholder for the vanished folder).
const std::vector<std::string> DELETED = {
    "Deep/a/b/c/d/e/leaf.txt",
    "Docs/notes.txt",
    "Docs/stream.txt",
    "Docs/stream.txt:meta",
    "Documents/odf/part0/content.xml",
    "Documents/odf/part1/styles.xml",
    "Holiday Pictures 2019/beach.jpg",
    "My Long Folder/Minutes of the meeting.txt",
    "My Long Folder/Quarterly Report 2023.txt",
    "Música/canción.txt",
    "Old/inner.txt",
    "Old/sub/deep.txt",
    "Photos/IMG_0002.JPG",
    "Photos/holiday.jpg",
    "lostfiles/$Dir1/draft.txt",
    "rootfile.txt",
};

class NtfsPaths : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(volume.size(), 16u * 1024 * 1024) << "tests/fixtures/ntfs-paths.img.xz";
        // The formats as the service knows them: a name's extension says what its bytes
        // must show.
        file_kind_install();
        saved = global_vaz_velto_session;
        global_vaz_velto_session = new_velto_session();
        target = fs::temp_directory_path() / ("vtmv-ntfs-paths-" + std::to_string(getpid()));
        fs::remove_all(target);
        fs::create_directories(target);
    }
    void TearDown() override {
        set_start_source(start_source());
        free_velto_session(global_vaz_velto_session);
        global_vaz_velto_session = saved;
        if (disk != nullptr)
            disk->clean(disk);
        fs::remove_all(target);
    }
    // Scans the volume (its first size bytes), every record or the deleted ones.
    void scan(bool every_record, size_t size = 0) {
        disk = size == 0 ? memdisk_new(volume)
                         : memdisk_new(std::vector<uint8_t>(volume.begin(), volume.begin() + size));
        memset(&partition, 0, sizeof(partition));
        partition.part_size = volume.size();
        partition.upart_type = UP_NTFS;
        global_vaz_velto_session->scanned_disk = disk;
        global_vaz_velto_session->scanned_partition = &partition;
        const int status = every_record ? velto_ntfs_undelete_part(disk, &partition, 0, nullptr)
                                        : ntfs_undelete_part(disk, &partition, 0, nullptr);
        ASSERT_EQ(status, DIR_PART_OK);
        ASSERT_EQ(global_vaz_velto_session->result_type, VELTO_RESULT_NTFS_UNDELETE);
    }
    const velto_ntfs_undelete_result_t *result() const {
        return static_cast<const velto_ntfs_undelete_result_t *>(global_vaz_velto_session->result);
    }
    std::vector<std::string> names() const {
        std::vector<velto_path_t> paths(1000);
        velto_incident_t incident;
        paths.resize(list_scanned_ntfs_files(paths.data(), 0, 1000, &incident, result()));
        std::vector<std::string> out;
        for (const velto_path_t &p : paths)
            out.push_back(p.path_fullname);
        return out;
    }
    // Every file below the target, by path relative to it, with its size.
    std::map<std::string, uintmax_t> written() const {
        std::map<std::string, uintmax_t> files;
        for (const auto &entry : fs::recursive_directory_iterator(target))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), target).string()] = entry.file_size();
        return files;
    }
    uint32_t count() const { return velto_session_get_result_num(global_vaz_velto_session); }

    const std::vector<uint8_t> &volume = the_volume();
    disk_t *disk = nullptr;
    partition_t partition;
    velto_session_t *saved = nullptr;
    fs::path target;
};

TEST_F(NtfsPaths, DeletedFilesKeepTheirFoldersFromTheRoot) {
    scan(false);
    EXPECT_EQ(names(), DELETED);
}

// Every record: the live files in their records too, each under its folders' long names,
// the folders read during the scan (the map holds them all before any path is rebuilt).
TEST_F(NtfsPaths, EveryRecordUnderItsLongFolderNames) {
    scan(true);
    std::map<std::string, int> listed;
    for (const std::string &name : names()) {
        listed[name]++;
        EXPECT_EQ(name.find("~1"), std::string::npos) << name;
    }
    for (const std::string &name : DELETED)
        EXPECT_EQ(listed[name], 1) << name;
    for (const char *name : {"Docs/keep.txt", "Documents/odf/manifest.xml",
                             "My Long Folder/Agenda for the meeting.txt", "live.txt",
                             "inode_12"})
        EXPECT_EQ(listed[name], 1) << name;
}

TEST_F(NtfsPaths, CountsAreFilesWrittenAndNumbersPastTheEndAreErrors) {
    scan(false);
    ASSERT_EQ(result()->file_num, DELETED.size());
    const std::string dir = target.string();
    velto_incident_t incident;
    // A number past the end fails the request before anything is written.
    const uint32_t some[] = {0, 99};
    EXPECT_EQ(undelete_scanned_ntfs_files(dir.c_str(), some, 2, &incident, result()), 0u);
    EXPECT_EQ(incident.error_code, -1);
    EXPECT_STREQ(incident.error_message, "The path number[99] is past the end of the 16 scanned files!");
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(undelete_scanned_ntfs_specified_range_files(dir.c_str(), 16, 5, &incident, result()),
              0u);
    EXPECT_STREQ(incident.error_message, "The path number[16] is past the end of the 16 scanned files!");
    EXPECT_TRUE(written().empty());

    // A range past the end ends at the last entry: the count is what was written whole.
    // IMG_0002.JPG holds text, not a JPEG's start: written as read, and not counted; the
    // texts read as text throughout.
    EXPECT_EQ(undelete_scanned_ntfs_specified_range_files(dir.c_str(), 10, 100, &incident, result()),
              5u);
    EXPECT_STREQ(incident.error_message,
                 "Failed to write 1 of 6 scanned files into the target directory!");
    EXPECT_EQ(count(), 5u);
    EXPECT_EQ(velto_session_get_progress(global_vaz_velto_session), 1.0);
    const std::map<std::string, uintmax_t> files = written();
    EXPECT_EQ(files.size(), 6u);
    EXPECT_EQ(files.at("Photos/IMG_0002.JPG"), 9000u);
    EXPECT_EQ(files.at("lostfiles/$Dir1/draft.txt"), 700u);
    EXPECT_EQ(files.at("Old/sub/deep.txt"), 5000u);

    // A file and its stream are two entries of one record, written once.
    const uint32_t stream[] = {2, 3};
    fs::remove_all(target);
    fs::create_directories(target);
    EXPECT_EQ(undelete_scanned_ntfs_files(dir.c_str(), stream, 2, &incident, result()), 2u);
    EXPECT_EQ(written(), (std::map<std::string, uintmax_t>{{"Docs/stream.txt", 200},
                                                            {"Docs/stream.txt:meta", 3000}}));
}

// A target that fills up: the files that no longer fit stay as far as they were written,
// are not counted, and the request reports them.
TEST_F(NtfsPaths, AFullTargetIsReported) {
    scan(false);
    const std::string dir = target.string();
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    small.rlim_cur = CLUSTER;
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    velto_incident_t incident;
    const uint32_t done =
        undelete_scanned_ntfs_specified_range_files(dir.c_str(), 0, 16, &incident, result());
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, handler);
    // content.xml, beach.jpg, deep.txt and IMG_0002.JPG are larger than one cluster.
    EXPECT_EQ(done, 12u);
    EXPECT_EQ(count(), 12u);
    EXPECT_EQ(incident.error_code, -1);
    EXPECT_STREQ(incident.error_message,
                 "Failed to write 4 of 16 scanned files into the target directory!");
    const std::map<std::string, uintmax_t> files = written();
    EXPECT_EQ(files.size(), 16u);
    EXPECT_EQ(files.at("Photos/IMG_0002.JPG"), CLUSTER);
    EXPECT_EQ(files.at("rootfile.txt"), 3000u);
}

// The volume cut short after the cluster of IMG_0002.JPG's end: the files whose clusters
// lie past the cut are not counted and are reported.
TEST_F(NtfsPaths, AVolumeCutShortIsReported) {
    scan(false, 2565u * CLUSTER);
    ASSERT_EQ(names(), DELETED);
    const std::string dir = target.string();
    velto_incident_t incident;
    const uint32_t done =
        undelete_scanned_ntfs_specified_range_files(dir.c_str(), 0, 16, &incident, result());
    // IMG_0002.JPG, whose bytes do not begin as a JPEG's, is written but not counted.
    EXPECT_EQ(done, 5u);
    EXPECT_STREQ(incident.error_message,
                 "Failed to write 11 of 16 scanned files into the target directory!");
    const std::map<std::string, uintmax_t> files = written();
    for (const char *whole : {"lostfiles/$Dir1/draft.txt", "Photos/holiday.jpg",
                              "Photos/IMG_0002.JPG", "Documents/odf/part1/styles.xml",
                              "Deep/a/b/c/d/e/leaf.txt", "Old/inner.txt"})
        EXPECT_EQ(files.count(whole), 1u) << whole;
    EXPECT_EQ(files.at("Photos/IMG_0002.JPG"), 9000u);
}

} // namespace

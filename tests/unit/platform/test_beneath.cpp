// Writes beneath a target folder: a link below the target is never walked through,
// whatever call meets it; the target itself may be reached through one; what is made is
// 0600 / 0700 and the target owner's; and the disks a path lies on.
#include "winapi.h"
#include "platform_test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using platform_test::ScratchDir;
using platform_test::write_text;

namespace {

// target/ with a real folder "real", a link "out" to a folder outside, a link "victim.txt"
// to a file outside, and outside/ holding that file.
struct Layout {
    ScratchDir scratch;
    std::string target = scratch / "target";
    std::string outside = scratch / "outside";

    Layout() {
        mkdir(target.c_str(), 0755);
        mkdir(outside.c_str(), 0755);
        mkdir((target + "/real").c_str(), 0755);
        write_text(outside + "/victim.txt", "outside");
        write_text(target + "/real/here.txt", "here");
        symlink(outside.c_str(), (target + "/out").c_str());
        symlink((outside + "/victim.txt").c_str(), (target + "/victim.txt").c_str());
        symlink((outside + "/victim.txt").c_str(), (target + "/real/victim.txt").c_str());
    }
};

std::string read_text(const std::string &path) {
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
            out.append(buffer, n);
        fclose(f);
    }
    return out;
}

TEST(Beneath, ALinkBelowTheTargetIsNeverWalkedThrough) {
    Layout l;
    const int target = vtmv_target_open(l.target.c_str());
    ASSERT_GE(target, 0);
    // Folders: making or opening a link's name fails as a link, nothing made outside.
    for (const BOOL make : {FALSE, TRUE}) {
        BOOL made = TRUE;
        errno = 0;
        EXPECT_EQ(vtmv_folder_beneath(target, target, "out", make, &made), -1);
        EXPECT_EQ(errno, ELOOP) << make;
        EXPECT_FALSE(made);
    }
    // Files: an exclusive create, a plain open and a truncating one all fail as a link.
    for (const int flags : {O_WRONLY | O_CREAT | O_EXCL, O_RDONLY, O_WRONLY | O_TRUNC}) {
        errno = 0;
        EXPECT_EQ(vtmv_file_beneath(target, target, "victim.txt", flags), -1) << flags;
        EXPECT_EQ(errno, ELOOP) << flags;
    }
    // Paths walked from the target: a link at a folder or at the file, or a "..". An
    // unlink of a link removes the link itself, never what it names.
    struct Case {
        const char *relative;
        int error;
        int unlink_error; // 0: the unlink succeeds
    } cases[] = {{"out/victim.txt", ELOOP, ELOOP}, {"real\\victim.txt", ELOOP, 0},
                 {"real/victim.txt", ENOENT, ENOENT}, {"real/../out/victim.txt", EINVAL, EINVAL},
                 {"", EINVAL, EINVAL}};
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(vtmv_open_beneath(l.target.c_str(), c.relative, O_RDONLY), -1) << c.relative;
        EXPECT_EQ(errno, c.error) << c.relative;
        errno = 0;
        EXPECT_EQ(vtmv_unlink_beneath(l.target.c_str(), c.relative), c.unlink_error ? -1 : 0)
            << c.relative;
        if (c.unlink_error) {
            EXPECT_EQ(errno, c.unlink_error) << c.relative;
        }
    }
    struct _utimbuf times = {1000000000, 1000000000};
    EXPECT_EQ(vtmv_utime_beneath(l.target.c_str(), "out/victim.txt", &times), -1);
    EXPECT_EQ(errno, ELOOP);
    _close(target);

    EXPECT_EQ(read_text(l.outside + "/victim.txt"), "outside");
    struct stat st;
    ASSERT_EQ(stat((l.outside + "/victim.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mtime, 1000000000);
    EXPECT_EQ(lstat((l.target + "/real/victim.txt").c_str(), &st), -1) << "the link was removed";
}

TEST(Beneath, FoldersAndFilesMadeBelowAndReadBack) {
    Layout l;
    // The target may be named through a link of its own.
    const std::string via = l.scratch / "via";
    ASSERT_EQ(symlink(l.target.c_str(), via.c_str()), 0);
    const int target = vtmv_target_open(via.c_str());
    ASSERT_GE(target, 0);
    BOOL made = FALSE;
    const int existing = vtmv_folder_beneath(target, target, "real", TRUE, &made);
    ASSERT_GE(existing, 0);
    EXPECT_FALSE(made);
    _close(existing);
    const int fresh = vtmv_folder_beneath(target, target, "new", TRUE, &made);
    ASSERT_GE(fresh, 0);
    EXPECT_TRUE(made);
    EXPECT_EQ(vtmv_folder_beneath(target, target, "missing", FALSE, nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vtmv_folder_beneath(target, fresh, "..", TRUE, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    const int fd = vtmv_file_beneath(target, fresh, "a.txt", O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_GE(fd, 0);
    FILE *f = _fdopen(fd, "wb");
    ASSERT_NE(f, nullptr);
    fputs("made", f);
    fclose(f);
    EXPECT_EQ(vtmv_file_beneath(target, fresh, "a.txt", O_WRONLY | O_CREAT | O_EXCL), -1);
    EXPECT_EQ(errno, EEXIST) << "an exclusive create never replaces";
    _close(fresh);
    _close(target);

    const int back = vtmv_open_beneath(via.c_str(), "new/a.txt", O_RDONLY);
    ASSERT_GE(back, 0);
    char text[8] = {};
    EXPECT_EQ(_read(back, text, sizeof(text) - 1), 4);
    EXPECT_STREQ(text, "made");
    _close(back);
    struct stat st;
    ASSERT_EQ(stat((l.target + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((l.target + "/new/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    struct _utimbuf times = {1000000000, 1000000000};
    EXPECT_EQ(vtmv_utime_beneath(via.c_str(), "new/a.txt", &times), 0);
    ASSERT_EQ(stat((l.target + "/new/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(vtmv_unlink_beneath(via.c_str(), "new/a.txt"), 0);
    EXPECT_NE(stat((l.target + "/new/a.txt").c_str(), &st), 0);
}

TEST(Beneath, WhatIsMadeIsTheTargetOwners) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files to another user needs root";
    const struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    Layout l;
    ASSERT_EQ(chown(l.target.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const int target = vtmv_target_open(l.target.c_str());
    ASSERT_GE(target, 0);
    const int dir = vtmv_folder_beneath(target, target, "mine", TRUE, nullptr);
    ASSERT_GE(dir, 0);
    const int fd = vtmv_file_beneath(target, dir, "f.bin", O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_GE(fd, 0);
    _close(fd);
    _close(dir);
    _close(target);
    for (const char *made : {"/mine", "/mine/f.bin"}) {
        struct stat st;
        ASSERT_EQ(stat((l.target + made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_uid, nobody->pw_uid) << made;
        EXPECT_EQ(st.st_gid, nobody->pw_gid) << made;
    }
}

TEST(DiskHolding, AFolderBesideAnImageIsNoPartOfIt) {
    // The image is open (read), and lies on the scratch folder's file system: a folder
    // there shares the image file's device, not the image's contents (a mount of those
    // is what the end-to-end tests try), and is no part of the disk read.
    ScratchDir d;
    write_text(d / "disk.img", std::string(1 << 20, '\0'));
    write_text(d / "machine.json",
               "{\"disks\": [{\"path\": \"" + (d / "disk.img") + "\"}], \"volumes\": []}");
    platform_test::MachineEnv env(d / "machine.json");
    mkdir((d / "target").c_str(), 0755);
    HANDLE disk = CreateFileA("\\\\.\\PhysicalDrive0", FILE_READ_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    EXPECT_EQ(vtmv_disk_holding((d / "target").c_str()), "");
    EXPECT_EQ(vtmv_disk_holding(d.path().c_str()), "");
    EXPECT_EQ(vtmv_disk_holding((d / "missing").c_str()), "");
    CloseHandle(disk);
}

} // namespace

// The directory-reader layer: name repair and the local-file rule, listing order and mode
// texts, listing logs, the whole-partition walks over a made-up reader, and local files
// that stay under their target and never replace one another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "browse/dir.h"
#include "logcapture.h"

namespace {

// The extra byte is for the terminator; the length passed on leaves it out. No repair here makes a
// name longer, so the source's size is enough.
std::string convert(const std::string &src) {
    std::vector<char> dst(src.size() + 1);
    filename_convert(dst.data(), src.c_str(), static_cast<unsigned int>(src.size()));
    return dst.data();
}

// An empty name comes back as "_", longer than its source, so the buffer has room for one more
// character and the terminator.
std::string component(const std::string &src) {
    std::vector<char> dst(src.size() + 2);
    local_component(dst.data(), src.c_str(), static_cast<unsigned int>(src.size() + 1));
    return dst.data();
}

// Takes over a heap string from the code under test: it is copied, then freed, so the caller must
// not use the pointer again.
std::string owned(char *text) {
    std::string copy(text);
    free(text);
    return copy;
}

// calloc leaves the fields not set here at zero, so an entry has no date, size or status until a
// test gives it one.
file_info_t *entry(const char *name, uint32_t mode, uint32_t ino = 0) {
    file_info_t *file = static_cast<file_info_t *>(calloc(1, sizeof(file_info_t)));
    file->name = strdup(name);
    file->st_mode = mode;
    file->st_ino = ino;
    return file;
}

// Every regular file under root, as paths relative to it.
std::set<std::string> files_under(const std::string &root) {
    // A set, because the iterator gives files in no fixed order, while the tests compare the whole
    // result at once.
    std::set<std::string> found;
    for (const auto &item : std::filesystem::recursive_directory_iterator(root))
        if (item.is_regular_file())
            found.insert(std::filesystem::relative(item.path(), root).string());
    return found;
}

} // namespace

TEST(DirNames, RepairOfRefusedNames) {
    // Trailing dots and spaces are dropped, and a name of nothing else becomes "_". In the last
    // case 0x5c is the second byte of a character and stays, while the lone "|" after it is
    // replaced.
    const struct { const char *in, *out; } cases[] = {
        {"a:b*?", "a_b__"},          {"name. . ", "name"},      {"...", "_"},
        {"/lead", "/lead"},          {"x\x01y|z", "x_y_z"},     {"", ""},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"}, {"[a]+b=c;d,e", "_a__b_c_d_e"},
        {"\x81\x5c|\x81\x7c", "\x81\x5c_\x81\x7c"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(convert(c.in), c.out) << c.in;
}

TEST(DirNames, OneSafeComponentPerDiskName) {
    // Unlike filename_convert, a leading "/" is replaced too, since the result must be one
    // component. A colon stays in "a:s" but not in "C:", where it would end a bare drive name.
    const struct { const char *in, *out; } cases[] = {
        {"..", "_"},           {".", "_"},             {"", "_"},
        {"a/../b", "a_.._b"},  {"..\\..\\x", ".._.._x"}, {"C:\\x", "C:_x"}, {"C:", "C_"},
        {"tab\there", "tab_here"}, {"name:stream", "name:stream"}, {"a:s", "a:s"},
        {"a.txt", "a.txt"},
        // Code page 936: the second byte of a character may be "\\" or "|".
        {"\x81\x5c\x81\x7c/x", "\x81\x5c\x81\x7c_x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(component(c.in), c.out) << c.in;
    // A disk path: each component made safe, the drive colon gone.
    EXPECT_EQ(owned(gen_local_filename("C:\\x")), "C_/x");
    // Each ".." turns into "_" instead of climbing, so the path keeps its depth. The colon in
    // "a:b" goes here, though local_component alone keeps the one in "a:s".
    EXPECT_EQ(owned(gen_local_filename("/dir/../../etc/a:b")), "/dir/_/_/etc/a_b");
    // The first 0x5c belongs to the character begun by 0x81; only the second is a separator and
    // becomes "/".
    EXPECT_EQ(owned(gen_local_filename("\x81\x5c\\x")), "\x81\x5c/x");
}

TEST(DirListing, OrderAndModeTexts) {
    struct mv_list_head list;
    INIT_MV_LIST_HEAD(&list);
    for (file_info_t *f : {entry("b.txt", 0x8000), entry("zdir", 0x4000), entry("..", 0x4000),
                           entry("A.txt", 0x8000), entry(".", 0x4000), entry("adir", 0x4000)})
        mv_list_add_sorted(&f->list, &list, filesort);
    std::vector<std::string> order;
    for (struct mv_list_head *w = list.next; w != &list; w = w->next)
        order.push_back(mv_list_entry(w, file_info_t, list)->name);
    EXPECT_EQ(order, (std::vector<std::string>{".", "..", "adir", "zdir", "A.txt", "b.txt"}));
    EXPECT_EQ(delete_list_file(&list), 6u);
    EXPECT_TRUE(mv_list_empty(&list));

    // The top four bits choose the type letter, the low twelve the rest: 0x41ED is a directory
    // with octal 755. In 0x8E00 the three special bits stand without execute bits, hence the
    // capitals S, S and T.
    const struct { unsigned int mode; const char *text; } modes[] = {
        {0x41ED, "drwxr-xr-x"}, {0x816D, "-r-xr-xr-x"}, {0x8124, "-r--r--r--"},
        {0x8FFF, "-rwsrwsrwt"}, {0x8E00, "---S--S--T"}, {0x0000, "?---------"},
        {0xA1FF, "lrwxrwxrwx"},
    };
    for (const auto &m : modes) {
        // Ten characters and the terminator.
        char text[11];
        mode_string(m.mode, text);
        EXPECT_STREQ(text, m.text) << std::hex << m.mode;
    }
}

TEST(DirListing, LogLinesAndTheYearTest) {
    LogCapture log;
    struct mv_list_head list;
    INIT_MV_LIST_HEAD(&list);
    file_info_t *undated = entry("undated", 0x8000, 7);
    undated->st_size = 12;
    undated->status = FILE_STATUS_DELETED;
    mv_list_add_tail(&undated->list, &list);
    dir_data_t dir{};
    strcpy(dir.current_directory, "/sub");
    dir.param = DIR_PARAM_FULL_PATH;
    // No entry has a date yet, so the result is 0; it becomes 1 once the entry dated 2010 joins
    // the list. The undated line keeps its columns by 17 blanks, the width of " 1-Jan-2010 05:07".
    EXPECT_EQ(dir_aff_log(&dir, &list), 0);
    file_info_t *dated = entry("dated", 0x81ED, 8);
    dated->mv_mtime = 1262304000 + 3600 * 5 + 60 * 7; // 2010-01-01 05:07 UTC
    mv_list_add_tail(&dated->list, &list);
    // Without a directory there is no heading or path to put in front, so the bare name is logged.
    EXPECT_EQ(dir_aff_log(nullptr, &list), 1);
    const std::string text = log.text();
    EXPECT_NE(text.find("Directory /sub\nX      7 ----------     0      0        12 " +
                        std::string(17, ' ') + " /sub/undated\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("       8 -rwxr-xr-x     0      0         0  1-Jan-2010 05:07 dated\n"),
              std::string::npos)
        << text;
    delete_list_file(&list);
}

namespace {

// A made-up file system: directory n holds one subdirectory n+1 (up to depth), a file,
// and a subdirectory whose long name makes a path over the limit.
struct FakeTree {
    unsigned long depth;
    std::vector<unsigned long> listed;
    std::vector<std::string> copied;
};
// The callbacks reach the test's tree through this pointer, so it must be set before a walk
// starts.
FakeTree *fake = nullptr;

int fake_get_dir(disk_t *, const partition_t *, dir_data_t *, const unsigned long inode,
                 struct mv_list_head *list) {
    fake->listed.push_back(inode);
    if (inode < fake->depth) {
        file_info_t *sub = entry("d", 0x4000, static_cast<uint32_t>(inode + 1));
        mv_list_add_tail(&sub->list, list);
    }
    // This entry carries the directory's own inode: a walk that followed it would list the same
    // directory again.
    file_info_t *self = entry("..", 0x4000, static_cast<uint32_t>(inode));
    mv_list_add_tail(&self->list, list);
    // A file name holding a separator, which the copy must turn into the single component ".._f".
    file_info_t *file = entry("../f", 0x8000, 0);
    mv_list_add_tail(&file->list, list);
    // Directly under "/" this makes a path of 1001 characters, and each "/d" above it adds two.
    // Inside itself it would pass 2000, so it cannot nest.
    file_info_t *wide = entry(std::string(1000, 'w').c_str(), 0x4000, 999999);
    mv_list_add_tail(&wide->list, list);
    return 0;
}

int fake_copy(disk_t *, const partition_t *, dir_data_t *dir, const file_info_t *) {
    // The walk puts the file's own name into current_directory before this call, so what is
    // recorded is the full path.
    fake->copied.push_back(dir->current_directory);
    return 0;
}

} // namespace

TEST(DirWalks, StopAt256LevelsAndSkipLongPaths) {
    disk_t disk{};
    partition_t partition{};
    // 300 is deeper than the walk may go, so the level limit stops it and not the end of the tree:
    // starting at inode 2, level 256 is inode 257.
    FakeTree tree{300, {}, {}};
    fake = &tree;
    dir_data_t dir{};
    strcpy(dir.current_directory, "/");
    dir.get_dir = fake_get_dir;
    dir.copy_file = fake_copy;
    LogCapture log;
    EXPECT_EQ(dir_whole_partition_log(&disk, &partition, &dir, 2), 0);
    // Inode 2 and 255 levels below it; the 999999 directory never fits the path limit
    // once the path has grown, and is listed only while it still fits.
    unsigned long deepest = 0;
    for (unsigned long ino : tree.listed)
        if (ino != 999999)
            deepest = std::max(deepest, ino);
    EXPECT_EQ(deepest, 2u + 255u);
    // The walk builds child paths in this same buffer and has to put the starting path back when
    // it ends.
    EXPECT_STREQ(dir.current_directory, "/");

    tree.listed.clear();
    dir_whole_partition_copy(&disk, &partition, &dir, 2);
    free(dir.local_dir);
    // With nothing copied, the loop below would pass without checking a single path.
    ASSERT_FALSE(tree.copied.empty());
    // The disk name stays one component, at every level.
    EXPECT_NE(std::find(tree.copied.begin(), tree.copied.end(), "/.._f"), tree.copied.end());
    for (const std::string &path : tree.copied) {
        EXPECT_LE(path.size(), 1022u);
        EXPECT_EQ(path.substr(path.size() - 5), "/.._f");
    }
    EXPECT_STREQ(dir.current_directory, "/");
    EXPECT_NE(log.text().find("Copy done! "), std::string::npos);
    // The tree is local to this test, so the pointer must not outlive it.
    fake = nullptr;
}

TEST(DirLocalFiles, HostileNamesStayUnderTheTarget) {
    EngineTempDir target;
    const char *names[] = {"", "../escape", "/a/../../up", "..\\..\\win", "C:\\drive",
                           "a/./b/", "dir/name:stream"};
    for (const char *name : names) {
        char *path = nullptr;
        FILE *f = fopen_local(&path, target.path().c_str(), name);
        ASSERT_NE(f, nullptr) << name << " -> " << path;
        fclose(f);
        const std::string local(path);
        free(path);
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(local.rfind(target.path() + "/", 0), 0u) << local;
    }
    // The order of the names matters. The empty name makes a file "_", so the directory that
    // "../escape" needs becomes "_ (2)"; "..\\..\\win" then finds that directory and uses it
    // again.
    EXPECT_EQ(files_under(target.path()),
              (std::set<std::string>{"_", "_ (2)/escape", "a/_/_/up", "_ (2)/_/win", "C_/drive",
                                     "a/_/b", "dir/name:stream"}));
    EXPECT_FALSE(std::filesystem::exists(target.path() + "/../escape"));
}

TEST(DirLocalFiles, NothingIsReplaced) {
    EngineTempDir target;
    std::vector<std::string> made;
    for (const char *name : {"/d/a.txt", "/d/a.txt", "/d/a.txt", "/d/noext", "/d/noext"}) {
        char *path = nullptr;
        FILE *f = fopen_local(&path, target.path().c_str(), name);
        ASSERT_NE(f, nullptr);
        fputs(name, f);
        fclose(f);
        made.push_back(std::filesystem::relative(path, target.path()).string());
        free(path);
    }
    // The number goes before the extension, or at the end where there is none.
    EXPECT_EQ(made, (std::vector<std::string>{"d/a.txt", "d/a (2).txt", "d/a (3).txt",
                                              "d/noext", "d/noext (2)"}));
    // A directory where a file of that name was written goes beside it.
    char *dir = mkdir_local(target.path().c_str(), "/d/a.txt/inner");
    // The files a.txt, a (2).txt and a (3).txt already hold the first three names, so the
    // directory takes number 4.
    EXPECT_EQ(owned(dir), target.path() + "/d/a (4).txt/inner");
    EXPECT_TRUE(std::filesystem::is_directory(target.path() + "/d/a (4).txt/inner"));
    // An existing directory is used as it is.
    EXPECT_EQ(owned(mkdir_local(target.path().c_str(), "/d")), target.path() + "/d");
    // A name too long for the local file system is cut, its extension kept.
    char *path = nullptr;
    FILE *f = fopen_local(&path, target.path().c_str(), (std::string(300, 'n') + ".jpg").c_str());
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(owned(path), target.path() + "/" + std::string(120, 'n') + ".jpg");
}

TEST(DirLocalFiles, DirectoriesForAFile) {
    EngineTempDir target;
    const std::string file = target.path() + "/x/y/z.bin";
    // Only the parents are made; the last component is left for the caller to create.
    mkdir_local_for_file(file.c_str());
    EXPECT_TRUE(std::filesystem::is_directory(target.path() + "/x/y"));
    EXPECT_FALSE(std::filesystem::exists(file));
    // The file was never created, so this expects 0 even for a path that does not exist.
    EXPECT_EQ(set_mode(file.c_str(), 0644), 0);
}

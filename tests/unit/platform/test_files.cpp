// File functions: GBK names stored as UTF-8, both separators, the shell's copy and delete,
// the run-time functions, and the Administrators test.
#include "winapi.h"
#include "platform_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

using platform_test::ScratchDir;
using platform_test::write_text;

namespace {

const char gbk_chinese[] = "\xD6\xD0\xCE\xC4";      // 中文
const char utf8_chinese[] = "\xE4\xB8\xAD\xE6\x96\x87";
const char gbk_cafe[] = "caf\xA8\xA6";              // café
const char gbk_trail_5c[] = "\x81\x5C";             // 乗: its second byte is "\"
const char utf8_trail_5c[] = "\xE4\xB9\x97";
const char gb18030_emoji[] = "\x94\x39\xFC\x36";    // U+1F600, four bytes in GB18030
const char utf8_emoji[] = "\xF0\x9F\x98\x80";

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool is_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Names, AnsiNamesLandAsUtf8) {
    ScratchDir dir;
    struct Case {
        std::string ansi;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {std::string(gbk_chinese) + ".txt", std::string(utf8_chinese) + ".txt"},
        {std::string(gbk_cafe) + ".txt", "caf\xC3\xA9.txt"},
        {std::string(gbk_trail_5c) + ".txt", std::string(utf8_trail_5c) + ".txt"},
        {std::string(gb18030_emoji) + ".txt", std::string(utf8_emoji) + ".txt"},
        {"plain.txt", "plain.txt"},
    };
    for (const Case &c : cases) {
        const std::string ansi_path = dir.path() + "\\" + c.ansi;
        HANDLE h = CreateFileA(ansi_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.utf8;
        DWORD done;
        ASSERT_TRUE(WriteFile(h, "abc", 3, &done, nullptr)); // files take any length
        CloseHandle(h);
        EXPECT_EQ(read_all(dir / c.utf8), "abc") << c.utf8;
        EXPECT_EQ(GetFileAttributesA(ansi_path.c_str()), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(vtmv_ansi_to_local(c.ansi.c_str()), c.utf8);
        EXPECT_EQ(vtmv_local_to_ansi(c.utf8.c_str()), c.ansi);
    }
    // Exactly those names: the 0x5C trail byte did not split a name into folders.
    std::vector<std::string> expected;
    for (const Case &c : cases)
        expected.push_back(c.utf8);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    // CREATE_NEW refuses an existing file.
    const std::string again = dir.path() + "/plain.txt";
    EXPECT_EQ(CreateFileA(again.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

TEST(Names, BothSeparatorsAndDirectoryFunctions) {
    ScratchDir dir;
    const std::string top = dir.path() + "\\" + gbk_chinese;
    ASSERT_TRUE(CreateDirectoryA(top.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((top + "/sub\\").c_str(), nullptr));
    EXPECT_TRUE(is_dir(dir / (std::string(utf8_chinese) + "/sub")));
    EXPECT_FALSE(CreateDirectoryA(top.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA((top + "\\missing\\deeper").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    EXPECT_EQ(GetFileAttributesA((top + "\\sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA((top + "\\none").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Move (never over an existing name) and delete.
    write_text(dir / (std::string(utf8_chinese) + "/sub/a.txt"), "A");
    write_text(dir / (std::string(utf8_chinese) + "/b.txt"), "B");
    EXPECT_FALSE(MoveFileA((top + "\\sub\\a.txt").c_str(), (top + "\\b.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(read_all(dir / (std::string(utf8_chinese) + "/b.txt")), "B");
    ASSERT_TRUE(MoveFileA((top + "\\sub\\a.txt").c_str(), (top + "\\c.txt").c_str()));
    EXPECT_EQ(read_all(dir / (std::string(utf8_chinese) + "/c.txt")), "A");
    EXPECT_FALSE(MoveFileA((top + "\\gone").c_str(), (top + "\\d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    EXPECT_FALSE(DeleteFileA((top + "\\sub").c_str())); // a directory
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(DeleteFileA((top + "\\c.txt").c_str()));
    EXPECT_FALSE(DeleteFileA((top + "\\c.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A regular file's size through an attributes-only handle.
    HANDLE h = CreateFileA((top + "\\b.txt").c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 1);
    CloseHandle(h);
    // A directory opens only with backup semantics.
    EXPECT_EQ(CreateFileA(top.c_str(), 0, 3, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Names, CurrentDirectoryAnswersInGbk) {
    ScratchDir dir;
    const std::string utf8_dir = dir / utf8_chinese;
    ASSERT_EQ(mkdir(utf8_dir.c_str(), 0777), 0);
    char *old = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(utf8_dir.c_str()), 0);
    const std::string expected = vtmv_local_to_ansi(utf8_dir.c_str());
    EXPECT_EQ(expected.substr(expected.size() - 4), gbk_chinese);
    DWORD needed = GetCurrentDirectoryA(0, nullptr);
    EXPECT_EQ(needed, expected.size() + 1);
    std::vector<char> buf(needed);
    EXPECT_EQ(GetCurrentDirectoryA(needed, buf.data()), expected.size());
    EXPECT_EQ(std::string(buf.data()), expected);
    EXPECT_EQ(GetCurrentDirectoryA(needed - 1, buf.data()), needed); // one short
    ASSERT_EQ(chdir(old), 0);
    std::free(old);
}

// ---- shell copy and delete ------------------------------------------------------------

int shell(UINT func, const std::string &from, const std::string &to = "") {
    std::string f = from + '\0' + '\0', t = to + '\0' + '\0';
    SHFILEOPSTRUCTA op = {};
    op.wFunc = func;
    op.pFrom = f.c_str();
    op.pTo = to.empty() ? nullptr : t.c_str();
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
    return SHFileOperationA(&op);
}

TEST(Shell, CopyAndDeleteTrees) {
    ScratchDir dir;
    const std::string src = dir / "src";
    ASSERT_EQ(mkdir(src.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((src + "/" + utf8_chinese).c_str(), 0777), 0);
    write_text(src + "/top.txt", "top");
    write_text(src + "/" + utf8_chinese + "/inner.bin", std::string(3000000, 'x'));
    struct utimbuf t = {1000000000, 1000000000};
    ASSERT_EQ(utime((src + "/top.txt").c_str(), &t), 0);

    // The contents of a directory ("dir\*") into a new destination.
    const std::string ansi_src = dir.path() + "\\src";
    ASSERT_EQ(shell(FO_COPY, ansi_src + "\\*", dir.path() + "\\dst"), 0);
    EXPECT_EQ(names_in(dir / "dst"), names_in(src));
    EXPECT_EQ(read_all(dir / "dst/top.txt"), "top");
    EXPECT_EQ(read_all(dir / "dst/" + utf8_chinese + "/inner.bin").size(), 3000000u);
    struct stat st;
    ASSERT_EQ(stat((dir / "dst/top.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000); // dates kept
    // Again over it: files are replaced without a question.
    write_text(src + "/top.txt", "new");
    ASSERT_EQ(shell(FO_COPY, ansi_src + "\\*", dir.path() + "\\dst"), 0);
    EXPECT_EQ(read_all(dir / "dst/top.txt"), "new");

    // One file to a new name, and into an existing folder, named in GBK.
    ASSERT_EQ(shell(FO_COPY, ansi_src + "\\top.txt", dir.path() + "\\copy.txt"), 0);
    EXPECT_EQ(read_all(dir / "copy.txt"), "new");
    ASSERT_EQ(shell(FO_COPY, ansi_src + "\\" + gbk_chinese + "\\inner.bin", dir.path() + "\\dst"),
              0);
    EXPECT_TRUE(std::ifstream(dir / "dst/inner.bin").good());

    // Refusals.
    EXPECT_EQ(shell(FO_COPY, ansi_src + "\\gone.txt", dir.path() + "\\x"), (int)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(shell(FO_COPY, ansi_src, ansi_src + "\\inside"), DE_DESTSUBTREE);
    EXPECT_EQ(shell(FO_COPY, ansi_src + "\\top.txt", ansi_src + "\\top.txt"), DE_SAMEFILE);
    EXPECT_FALSE(is_dir(src + "/inside"));
    // An empty folder's contents: nothing to copy, nothing wrong.
    ASSERT_EQ(mkdir((dir / "empty").c_str(), 0777), 0);
    EXPECT_EQ(shell(FO_COPY, dir.path() + "\\empty\\*", dir.path() + "\\empty2"), 0);
    EXPECT_TRUE(is_dir(dir / "empty2"));

    // Delete, recursively; a missing path is an error.
    ASSERT_EQ(shell(FO_DELETE, dir.path() + "\\dst"), 0);
    EXPECT_FALSE(is_dir(dir / "dst"));
    EXPECT_EQ(shell(FO_DELETE, dir.path() + "\\dst"), (int)ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(shell(FO_DELETE, dir.path() + "\\copy.txt"), 0);
    EXPECT_FALSE(std::ifstream(dir / "copy.txt").good());
    EXPECT_TRUE(is_dir(src)); // untouched
    EXPECT_EQ(shell(FO_MOVE, ansi_src, dir.path() + "\\m"), (int)ERROR_NOT_SUPPORTED);
}

// ---- run-time functions ------------------------------------------------------------------

TEST(Runtime, FileFunctionsTakeGbkNames) {
    ScratchDir dir;
    const std::string folder = dir.path() + "\\" + gbk_chinese;
    ASSERT_EQ(_mkdir(folder.c_str()), 0);
    EXPECT_EQ(_mkdir(folder.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    const std::string file = folder + "\\" + gbk_cafe + ".bin";
    int fd = _open(file.c_str(), O_CREAT | O_WRONLY | O_BINARY | O_TRUNC, 0x180);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "xyz", 3), 3);
    close(fd);
    const std::string local = dir / (std::string(utf8_chinese) + "/caf\xC3\xA9.bin");
    EXPECT_EQ(read_all(local), "xyz");

    struct _utimbuf t = {1234567890, 1234567890};
    ASSERT_EQ(_utime(file.c_str(), &t), 0);
    struct stat st;
    ASSERT_EQ(stat(local.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567890);

    FILE *f = vtmv_fopen((folder + "\\w.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("w", f);
    std::fclose(f);
    EXPECT_EQ(read_all(dir / (std::string(utf8_chinese) + "/w.txt")), "w");
    // rename never replaces an existing file (another recovered file may hold that name).
    EXPECT_EQ(vtmv_rename((folder + "\\w.txt").c_str(), file.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_all(local), "xyz");
    ASSERT_EQ(vtmv_rename((folder + "\\w.txt").c_str(), (folder + "\\v.txt").c_str()), 0);

    ASSERT_EQ(_unlink(file.c_str()), 0);
    EXPECT_NE(stat(local.c_str(), &st), 0);
    EXPECT_EQ(_unlink(file.c_str()), -1);
}

TEST(Runtime, TemporaryStreamsAndRmtmp) {
    ScratchDir dir;
    const char *old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    FILE *a = vtmv_tmpfile();
    FILE *b = vtmv_tmpfile();
    FILE *c = vtmv_tmpfile();
    ASSERT_TRUE(a && b && c);
    // A working read-write stream.
    std::fputs("hello temporary", a);
    std::fseek(a, 6, SEEK_SET);
    char word[16] = {};
    ASSERT_EQ(std::fread(word, 1, 9, a), 9u);
    EXPECT_STREQ(word, "temporary");
    EXPECT_TRUE(names_in(dir.path()).empty()); // nameless in its folder
    // One closed by its owner is forgotten; _rmtmp closes the other two.
    std::fclose(b);
    EXPECT_EQ(_rmtmp(), 2);
    EXPECT_EQ(_rmtmp(), 0);
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// Reads, writes and seeks anywhere in a temporary stream give the bytes last written there,
// across the blocks it holds for reading and after writes into a block it holds; its
// descriptor reads the same bytes once the stream is flushed.
TEST(Files, TemporaryStreamReadsWhatWasWrittenWherever) {
    FILE *f = vtmv_tmpfile();
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> bytes(700000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (unsigned char)(i * 7 + i / 251);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    auto read_at = [&](long at, size_t n) {
        std::vector<unsigned char> got(n);
        EXPECT_EQ(std::fseek(f, at, SEEK_SET), 0);
        got.resize(std::fread(got.data(), 1, n, f));
        return got;
    };
    auto expected = [&](size_t at, size_t n) {
        return std::vector<unsigned char>(bytes.begin() + at, bytes.begin() + std::min(at + n, bytes.size()));
    };
    // Small reads here and there, one across a 256 KiB boundary, a large one, the end.
    for (size_t at : {0ul, 100ul, 262100ul, 5000ul, 600000ul, 262144ul})
        EXPECT_EQ(read_at((long)at, 300), expected(at, 300)) << at;
    EXPECT_EQ(read_at(1000, 600000), expected(1000, 600000));
    EXPECT_EQ(read_at(699900, 300), expected(699900, 300));
    // A write into a block just read, then the bytes read back.
    read_at(200, 10);
    ASSERT_EQ(std::fseek(f, 204, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite("ABCD", 1, 4, f), 4u);
    std::memcpy(bytes.data() + 204, "ABCD", 4);
    EXPECT_EQ(read_at(200, 20), expected(200, 20));
    // From the end, and past it: nothing read.
    ASSERT_EQ(std::fseek(f, -10, SEEK_END), 0);
    EXPECT_EQ(std::ftell(f), 699990);
    EXPECT_TRUE(read_at(800000, 10).empty());
    // The descriptor: positioned reads of the flushed file, the stream's position kept.
    const int fd = vtmv_tmpfile_descriptor(f);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(std::fseek(f, 50, SEEK_SET), 0);
    ASSERT_EQ(std::fflush(f), 0);
    unsigned char got[20];
    ASSERT_EQ(pread(fd, got, 20, 200), 20);
    EXPECT_EQ(std::vector<unsigned char>(got, got + 20), expected(200, 20));
    EXPECT_EQ(std::ftell(f), 50);
    EXPECT_EQ(vtmv_tmpfile_descriptor(stdin), -1);
    std::fclose(f);
    EXPECT_EQ(vtmv_tmpfile_descriptor(f), -1);
}

// A stream over a file already open reads its bytes wherever it seeks, gives a descriptor
// of the file for positioned reads, writes nothing, and leaves the caller's descriptor open
// once closed.
TEST(Files, StreamOverAnOpenFileReadsItWithoutWriting) {
    ScratchDir dir;
    const std::string path = dir.path() + "/written.bin";
    std::vector<unsigned char> bytes(600000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (unsigned char)(i * 13 + i / 509);
    {
        FILE *w = std::fopen(path.c_str(), "wb");
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), w), bytes.size());
        std::fclose(w);
    }
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FILE *f = vtmv_stream_of(fd);
    ASSERT_NE(f, nullptr);
    for (size_t at : {262140ul, 7ul, 599990ul, 300000ul}) {
        ASSERT_EQ(std::fseek(f, (long)at, SEEK_SET), 0);
        unsigned char got[40] = {};
        const size_t n = std::fread(got, 1, sizeof(got), f);
        EXPECT_EQ(n, std::min<size_t>(40, bytes.size() - at)) << at;
        EXPECT_EQ(std::memcmp(got, bytes.data() + at, n), 0) << at;
    }
    ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(f), (long)bytes.size());
    const int own = vtmv_tmpfile_descriptor(f);
    ASSERT_GE(own, 0);
    EXPECT_NE(own, fd);
    unsigned char got[16];
    ASSERT_EQ(pread(own, got, 16, 123456), 16);
    EXPECT_EQ(std::memcmp(got, bytes.data() + 123456, 16), 0);
    EXPECT_EQ(std::fputc('x', f), EOF);
    std::fclose(f);
    EXPECT_EQ(pread(fd, got, 16, 0), 16); // the caller's descriptor is still open
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ((size_t)st.st_size, bytes.size());
    EXPECT_EQ(vtmv_stream_of(-1), nullptr);
}

// ---- the Administrators test -------------------------------------------------------------

TEST(Security, AdministratorsMembershipFollowsTheEffectiveUser) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                         DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins));
    BOOL member = 7;
    ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
    EXPECT_EQ(member, geteuid() == 0 ? TRUE : FALSE);
    EXPECT_EQ(FreeSid(admins), nullptr);

    // Another group (Users, 545) is not the Administrators group.
    PSID users = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, 0x221, 0, 0, 0, 0,
                                         0, 0, &users));
    ASSERT_TRUE(CheckTokenMembership(nullptr, users, &member));
    EXPECT_EQ(member, FALSE);
    FreeSid(users);

    PSID bad = nullptr;
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &bad));
    EXPECT_FALSE(CheckTokenMembership(nullptr, nullptr, &member));
}

} // namespace

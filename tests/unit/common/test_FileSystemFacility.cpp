/*
 * Exercises the file system helpers on real files below a temporary directory, using
 * std::filesystem and TempDir to prepare and inspect the results independently. Path texts,
 * directory creation, moving, copying, deleting, sizes and partial reads are covered. Failures go
 * through failureOf, which returns the message for comparison; depending on the helper it is a
 * plain text, a Windows-style error code or a shell result text. Each test that touches the disk
 * makes its own TempDir, so the tests do not depend on one another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "CommonException.h"
#include "FileSystemFacility.h"
#include "TempDir.h"

using velto::common::CommonException;
using velto::common::FileSystemFacility;
namespace fs = std::filesystem;

namespace {

// Runs `call`, expects a CommonException of this class and returns its message.
std::string failureOf(const std::function<void()>& call, const std::string& function) {
    try {
        call();
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_EQ(e.getFilename(), "src/FileSystemFacility");
        EXPECT_EQ(e.getFunctionName(), function);
        EXPECT_GT(e.getLineNo(), 0u);
        return e.getMessage();
    }
    // Reached only if the call returned normally. The empty string then fails the caller's
    // comparison as well.
    ADD_FAILURE() << function << " did not raise";
    return "";
}

// The flags decide only the result, while kind reports what is really there: a directory asked for
// as a file gives false but still FSFLAG_DIRECTORY. For a missing or empty path kind becomes 0,
// and the initial 99 proves that it is written.
TEST(FileSystemFacility, Exists) {
    TempDir dir;
    dir.write("file", "x");
    struct Case {
        std::string path;
        int16_t flags;
        bool result;
        int16_t kind;
    } cases[] = {
        {dir.path(), FileSystemFacility::FSFLAG_FILE, false, FileSystemFacility::FSFLAG_DIRECTORY},
        {dir.path(), FileSystemFacility::FSFLAG_DIRECTORY, true, FileSystemFacility::FSFLAG_DIRECTORY},
        {dir.path(), FileSystemFacility::FSFLAG_ANY, true, FileSystemFacility::FSFLAG_DIRECTORY},
        {dir.path("file"), FileSystemFacility::FSFLAG_FILE, true, FileSystemFacility::FSFLAG_FILE},
        {dir.path("file"), FileSystemFacility::FSFLAG_DIRECTORY, false, FileSystemFacility::FSFLAG_FILE},
        {dir.path("missing"), FileSystemFacility::FSFLAG_ANY, false, 0},
        {"", FileSystemFacility::FSFLAG_ANY, false, 0},
    };
    for (const Case& c : cases) {
        int16_t kind = 99;
        EXPECT_EQ(FileSystemFacility::exists(c.path, c.flags, kind), c.result) << c.path;
        EXPECT_EQ(kind, c.kind) << c.path;
        EXPECT_EQ(FileSystemFacility::exists(c.path, c.flags), c.result) << c.path;
    }
}

// Both kinds of separator are turned into the one of the chosen style, and one is added at the end
// unless it is already there. An empty path stays empty, so it does not turn into the root. An
// unknown style such as 7 changes nothing.
TEST(FileSystemFacility, NormalizeDirectory) {
    struct Case {
        std::string in;
        int style;
        std::string out;
    } cases[] = {
        {"a/b", FileSystemFacility::OSSTYLE_WINDOWS, "a\\b\\"},
        {"C:\\", FileSystemFacility::OSSTYLE_WINDOWS, "C:\\"},
        {"", FileSystemFacility::OSSTYLE_WINDOWS, ""},
        {"a\\b", FileSystemFacility::OSSTYLE_UNIX, "a/b/"},
        {"a/", FileSystemFacility::OSSTYLE_UNIX, "a/"},
        {"", FileSystemFacility::OSSTYLE_UNIX, ""},
        {"a\\b", 7, "a\\b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileSystemFacility::normalizeDirectory(c.in, c.style), c.out) << c.in;
    }
    // Without a style argument the Windows form is used, on this platform too.
    EXPECT_EQ(FileSystemFacility::normalizeDirectory("a/b"), "a\\b\\");
}

// The extension starts after the last dot of the last component, so the dot in "a.b/c" does not
// count and ".bashrc" is all extension. The separator before the name is dropped, which leaves an
// empty directory for "/top". A path ending in a separator, and "." or "..", is returned whole as
// the directory.
TEST(FileSystemFacility, DecomposePath) {
    struct Case {
        std::string path, directory, name, extension;
    } cases[] = {
        {"C:/dir/archive.tar.gz", "C:/dir", "archive.tar", "gz"},
        {"C:\\dir\\photo.JPG", "C:\\dir", "photo", "JPG"},
        {"readme", "", "readme", ""},
        {".bashrc", "", "", "bashrc"},
        {"dir/", "dir/", "", ""},
        {"dir\\", "dir\\", "", ""},
        {"..", "..", "", ""},
        {".", ".", "", ""},
        {"", "", "", ""},
        {"a.b/c", "a.b", "c", ""},
        {"/top", "", "top", ""},
    };
    for (const Case& c : cases) {
        // The "x" values show that parts not found in the path are cleared, not left as they were.
        std::string directory = "x", name = "x", extension = "x";
        FileSystemFacility::decomposePath(c.path, &directory, &name, &extension);
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
    }
    std::string extension;
    // Each output is optional: a null pointer skips that part.
    FileSystemFacility::decomposePath("a/b.c", nullptr, nullptr, &extension);
    EXPECT_EQ(extension, "c");
}

// Levels that already exist are accepted, and both separators work, also at the end. If a level is
// a file, the error names that level and not the full path asked for, and nothing is created below
// it.
TEST(FileSystemFacility, CreateDirectoryRecursively) {
    TempDir dir;
    fs::create_directory(dir.path("x"));
    FileSystemFacility::createDirectoryRecursively(dir.path("x"));
    FileSystemFacility::createDirectoryRecursively(dir.path("x/y/z"));
    EXPECT_TRUE(fs::is_directory(dir.path("x/y/z")));
    FileSystemFacility::createDirectoryRecursively(dir.path("x\\back\\slash\\"));
    EXPECT_TRUE(fs::is_directory(dir.path("x/back/slash")));

    dir.write("x/file", "");
    EXPECT_EQ(failureOf([&] { FileSystemFacility::createDirectoryRecursively(dir.path("x/file/sub")); },
                        "createDirectoryRecursively"),
              "[" + dir.path("x/file") + "] is file");
    EXPECT_FALSE(fs::exists(dir.path("x/file/sub")));
    EXPECT_EQ(failureOf([] { FileSystemFacility::createDirectoryRecursively(""); },
                        "createDirectoryRecursively"),
              "directory is empty");

    // One level only: an existing directory or a missing parent is an error.
    EXPECT_EQ(failureOf([&] { FileSystemFacility::createDirectory(dir.path("x")); }, "createDirectory"),
              "ERROR WINDOWS CODE[183]: unknown");
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // number open.
    EXPECT_EQ(failureOf([&] { FileSystemFacility::createDirectory(dir.path("q/r")); }, "createDirectory")
                  .rfind("ERROR WINDOWS CODE[", 0),
              0u);
}

TEST(FileSystemFacility, MoveAndDelete) {
    TempDir dir;
    dir.write("a", "data");
    FileSystemFacility::movePath(dir.path("a"), dir.path("b"));
    EXPECT_FALSE(fs::exists(dir.path("a")));
    EXPECT_EQ(TempDir::read(dir.path("b")), "data");
    // The source went away with the first move, so this one fails with code 2, file not found,
    // which deleteFile below reports in the same way.
    EXPECT_EQ(failureOf([&] { FileSystemFacility::movePath(dir.path("a"), dir.path("c")); }, "movePath"),
              "ERROR WINDOWS CODE[2]: unknown");

    FileSystemFacility::deleteFile(dir.path("b"));
    EXPECT_FALSE(fs::exists(dir.path("b")));
    EXPECT_EQ(failureOf([&] { FileSystemFacility::deleteFile(dir.path("b")); }, "deleteFile"),
              "ERROR WINDOWS CODE[2]: unknown");
}

TEST(FileSystemFacility, CopyAndRemoveTrees) {
    TempDir dir;
    fs::create_directories(dir.path("src/sub"));
    dir.write("src/top.txt", "top");
    // The length is given because the data starts with a zero byte, at which a plain literal would
    // end. It proves that copying is binary.
    dir.write("src/sub/inner.bin", std::string("\0\1\2", 3));

    // A directory's contents go into the destination, which is created.
    FileSystemFacility::copyPathRecursively(dir.path("src"), dir.path("out/copy"));
    EXPECT_EQ(TempDir::read(dir.path("out/copy/top.txt")), "top");
    EXPECT_EQ(TempDir::read(dir.path("out/copy/sub/inner.bin")), std::string("\0\1\2", 3));
    EXPECT_FALSE(fs::exists(dir.path("out/copy/src")));

    // A file to a new file path, and into a directory named with a trailing separator.
    FileSystemFacility::copyPathRecursively(dir.path("src/top.txt"), dir.path("out/renamed.txt"));
    EXPECT_EQ(TempDir::read(dir.path("out/renamed.txt")), "top");
    FileSystemFacility::copyPathRecursively(dir.path("src/top.txt"), dir.path("out/into/"));
    EXPECT_EQ(TempDir::read(dir.path("out/into/top.txt")), "top");

    // The whole tree goes, while makePathNotExists below is given a single file and must leave its
    // neighbours in place.
    FileSystemFacility::removePathRecursively(dir.path("out"));
    EXPECT_FALSE(fs::exists(dir.path("out")));
    FileSystemFacility::makePathNotExists(dir.path("src/top.txt"));
    EXPECT_FALSE(fs::exists(dir.path("src/top.txt")));
    EXPECT_TRUE(fs::exists(dir.path("src/sub/inner.bin")));

    // Shell results become the texts of their table, or "unknown error".
    EXPECT_EQ(failureOf([] { FileSystemFacility::removePathRecursively(""); }, "removePathRecursively"),
              "The path in the source or destination or both was invalid");
    // A path that does not exist gives another result than an empty one, and this result has no
    // text of its own.
    EXPECT_EQ(failureOf([&] { FileSystemFacility::removePathRecursively(dir.path("gone")); },
                        "removePathRecursively"),
              "unknown error");
}

TEST(FileSystemFacility, CopyRefusals) {
    TempDir dir;
    const std::string base = dir.path() + "/";
    // Pads the file name so that the full path has exactly 249 characters, the longest length
    // accepted. The directory part must be shorter than that, since the unsigned subtraction would
    // otherwise wrap round to a huge size.
    const std::string name249(249 - base.size(), 'n');
    dir.write(name249, "ok");
    ASSERT_EQ((base + name249).size(), 249u);
    FileSystemFacility::copyPathRecursively(base + name249, dir.path("copy"));
    EXPECT_EQ(TempDir::read(dir.path("copy")), "ok");

    // One character over the limit. No such file exists, yet as a source it gives "too long" and
    // not "not exist", so the length is checked before the disk.
    const std::string path250 = base + name249 + "m";
    struct Case {
        std::string from, to, message;
    } cases[] = {
        {"", dir.path("x"), "srcPath or dstPath is empty"},
        {dir.path("copy"), "", "srcPath or dstPath is empty"},
        {path250, dir.path("x"), "srcPath or dstPath is too long"},
        {dir.path("copy"), path250, "srcPath or dstPath is too long"},
        {dir.path("missing"), dir.path("x"), "srcPath not exist"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { FileSystemFacility::copyPathRecursively(c.from, c.to); },
                            "copyPathRecursively"),
                  c.message);
    }
    // None of the refused copies may have created the destination.
    EXPECT_FALSE(fs::exists(dir.path("x")));
}

TEST(FileSystemFacility, SizesAndCurrentDirectory) {
    TempDir dir;
    dir.write("ten", "0123456789");
    EXPECT_EQ(FileSystemFacility::getFileSize(dir.path("ten")), 10);
    EXPECT_EQ(failureOf([&] { FileSystemFacility::getFileSize(dir.path("none")); }, "getFileSize"),
              "ERROR WINDOWS CODE[2]: unknown");
    EXPECT_GT(FileSystemFacility::getFreeSpaceInDirectory(dir.path()), 0u);
    // The exact code is left open; only the form of the message is checked.
    EXPECT_EQ(failureOf([&] { FileSystemFacility::getFreeSpaceInDirectory(dir.path("none")); },
                        "getFreeSpaceInDirectory")
                  .rfind("ERROR WINDOWS CODE[", 0),
              0u);
    EXPECT_EQ(FileSystemFacility::getCurrentDirectory(), fs::current_path().string());
}

// Length 0 means up to the end of the file, and a longer request is cut to what is left: from
// offset 4 of 10 bytes, 100 gives 6. With a null buffer the function allocates one itself and the
// size passed in is 0. The return value is the number of bytes read, without the terminator.
TEST(FileSystemFacility, ReadFileContent) {
    TempDir dir;
    dir.write("ten", "0123456789");
    const std::string path = dir.path("ten");
    struct Case {
        uint32_t offset, length, bufferSize;
        uint32_t count;
        std::string bytes;
    } cases[] = {
        {4, 0, 0, 6, "456789"},
        {4, 3, 0, 3, "456"},
        {4, 6, 0, 6, "456789"},
        {4, 100, 0, 6, "456789"},
        {0, 0, 0, 10, "0123456789"},
    };
    for (const Case& c : cases) {
        std::shared_ptr<char[]> buffer;
        EXPECT_EQ(FileSystemFacility::readFileContent(path, c.offset, c.length, buffer, c.bufferSize), c.count);
        // An assertion, because the lines below read through the pointer.
        ASSERT_TRUE(buffer);
        EXPECT_EQ(std::string(buffer.get(), c.count), c.bytes);
        EXPECT_EQ(buffer[c.count], '\0'); // the made buffer holds count + 1 bytes
    }

    // Past the end nothing is read and the buffer is not touched.
    std::shared_ptr<char[]> untouched;
    // Offset 10 is just past the last of the 10 bytes, so the count is 0 and no buffer is made.
    EXPECT_EQ(FileSystemFacility::readFileContent(path, 10, 0, untouched, 0), 0u);
    EXPECT_FALSE(untouched);

    // The caller's buffer: exactly full gets no terminator; larger gets one.
    std::shared_ptr<char[]> own(new char[4]{'a', 'b', 'c', 'd'});
    EXPECT_EQ(FileSystemFacility::readFileContent(path, 1, 4, own, 4), 4u);
    EXPECT_EQ(std::string(own.get(), 4), "1234");
    std::shared_ptr<char[]> roomy(new char[5]{'a', 'b', 'c', 'd', 'e'});
    EXPECT_EQ(FileSystemFacility::readFileContent(path, 8, 0, roomy, 5), 2u);
    // Two bytes and the terminator fill three places, and the "d" after them is unchanged, so
    // nothing is written beyond the terminator.
    EXPECT_EQ(std::string(roomy.get(), 4), std::string("89\0d", 4));

    std::shared_ptr<char[]> small(new char[2]);
    // The size is compared with the 3 bytes to be read, without room for a terminator, which fits
    // the exactly full buffer accepted above. The message gives the size offered first, then the
    // size needed.
    EXPECT_EQ(failureOf([&] { FileSystemFacility::readFileContent(path, 4, 3, small, 2); }, "readFileContent"),
              "Memory [2] INSUFFICIENT[3]!");
    const std::string missing = dir.path("none");
    EXPECT_EQ(failureOf([&] { FileSystemFacility::readFileContent(missing, 0, 0, small, 2); }, "readFileContent"),
              "Open [" + missing + "] FAIL!");
}

} // namespace

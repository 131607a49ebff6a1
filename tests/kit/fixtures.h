// fixtures.h - finding the fixture images and working on private copies of them.
//
// The images are made by tests/fixtures/make_images.sh into the folder named by the
// environment variable VTMV_FIXTURES (ctest sets it); manifest.json there lists the
// partitions and files of each (names, sizes, deleted or not, SHA-256 of contents).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The fixture folder from VTMV_FIXTURES, or "" when the variable is unset or empty.
std::string fixtures_dir();

// The full path of a fixture file in that folder, or "" when the folder is unknown or
// the file is missing. Tests skip or fail on "" with a message naming the fixture.
std::string fixture_path(const std::string &name);

// The source tree: VTMV_SOURCE_DIR (ctest sets it), or the tree the tests were built from.
std::string source_dir();

// The bytes of a compressed image committed in tests/fixtures (name without ".xz",
// e.g. "ntfs-paths.img"), unpacked with xz; empty when it cannot be read.
std::vector<uint8_t> committed_image(const std::string &name);

// SHA-256 of bytes and of a file's contents, as 64 lower-case hex digits; a file that
// cannot be read gives "".
std::string sha256_hex(const void *data, size_t size);
std::string sha256_file(const std::string &path);

// A private copy of a fixture image in a folder of its own under the system's
// temporary folder, for tests that write to an image or must not hold the shared one.
// Runs of zero bytes stay holes, so large sparse images cost little. The folder is
// removed with the object.
class FixtureCopy {
public:
    explicit FixtureCopy(const std::string &name);
    ~FixtureCopy();
    FixtureCopy(const FixtureCopy &) = delete;
    FixtureCopy &operator=(const FixtureCopy &) = delete;

    bool ok() const { return !path_.empty(); }   // false: the fixture is missing or unreadable
    const std::string &path() const { return path_; }
    const std::string &error() const { return error_; }
    const std::string &sha256_at_copy() const { return sha256_; }
    // True while the copy's contents still match the checksum taken when it was made.
    bool unchanged() const;

private:
    std::string dir_;
    std::string path_;
    std::string sha256_;
    std::string error_;
};

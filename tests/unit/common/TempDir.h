/*
 * Gives a test its own scratch directory: the constructor makes it, path() and write() take names
 * relative to it, read() takes a full path such as path() returns, and the destructor deletes
 * everything.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A fresh directory under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vtmv-common-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs a writable string and not a literal.
        char* made = mkdtemp(pattern.data());
        if (made == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root = made;
    }
    ~TempDir() {
        // Collecting the error keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& relative = "") const {
        return relative.empty() ? root : root + "/" + relative;
    }

    void write(const std::string& relative, const std::string& bytes) const {
        std::ofstream out(path(relative), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string root;
};

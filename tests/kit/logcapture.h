// logcapture.h - the engine log written into a temporary file, for tests that check
// what the engine logs.  One per test; the log is closed and the level mask restored at
// the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "core/log.h"

class EngineTempDir {
public:
    EngineTempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vtmv-engine-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~EngineTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    EngineTempDir(const EngineTempDir &) = delete;
    EngineTempDir &operator=(const EngineTempDir &) = delete;

    std::string path(const std::string &relative = "") const {
        return relative.empty() ? root_ : root_ + "/" + relative;
    }
    static std::string read(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void write(const std::string &file, const std::string &bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::string root_;
};

// Opens the engine log (created empty) in a temporary directory.
class LogCapture {
public:
    explicit LogCapture(unsigned int levels = LOG_LEVELS_DEFAULT) : file_(dir_.path("marvolin.log")) {
        int err = 0;
        log_close();
        if (log_open(file_.c_str(), 1, &err) == nullptr)
            throw std::runtime_error("cannot open the test log");
        old_levels_ = log_set_levels(levels);
    }
    ~LogCapture() {
        log_close();
        log_set_levels(old_levels_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Everything logged so far.
    std::string text() {
        log_flush();
        return EngineTempDir::read(file_);
    }
    const std::string &file() const { return file_; }
    const EngineTempDir &dir() const { return dir_; }

private:
    EngineTempDir dir_;
    std::string file_;
    unsigned int old_levels_ = LOG_LEVELS_DEFAULT;
};

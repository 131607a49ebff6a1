// Helpers shared by the platform tests: a scratch folder and a machine description.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform_test {

// A fresh folder, removed with everything in it when the test ends.
class ScratchDir {
public:
    ScratchDir() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vtmv-platform-XXXXXX";
        char *made = mkdtemp(pattern.data());
        path_ = made ? made : "";
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_text(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Sets VTMV_MACHINE for the life of the object.
class MachineEnv {
public:
    explicit MachineEnv(const std::string &file) {
        if (const char *old = std::getenv("VTMV_MACHINE"))
            old_ = old, had_ = true;
        setenv("VTMV_MACHINE", file.c_str(), 1);
    }
    ~MachineEnv() {
        if (had_)
            setenv("VTMV_MACHINE", old_.c_str(), 1);
        else
            unsetenv("VTMV_MACHINE");
    }

private:
    std::string old_;
    bool had_ = false;
};

} // namespace platform_test

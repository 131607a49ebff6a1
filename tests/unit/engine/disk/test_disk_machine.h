// test_disk_machine.h - a machine description of small temporary disk images for the
// raw-device tests: VTMV_MACHINE points at it while the object lives.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "logcapture.h"

// The byte every test image holds at position pos (differs from its neighbours).
inline uint8_t image_byte(uint64_t pos)
{
    return (uint8_t)(pos * 7 + (pos >> 8) * 13 + (pos >> 16) * 3);
}

inline std::vector<uint8_t> image_bytes(uint64_t pos, size_t count)
{
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; i++)
        v[i] = image_byte(pos + i);
    return v;
}

class TestMachine {
public:
    TestMachine() = default;
    ~TestMachine()
    {
        if (had_old_)
            setenv("VTMV_MACHINE", old_.c_str(), 1);
        else
            unsetenv("VTMV_MACHINE");
    }
    TestMachine(const TestMachine &) = delete;
    TestMachine &operator=(const TestMachine &) = delete;

    // An image file of size bytes holding image_byte(pos) at each position.
    std::string image(const std::string &name, uint64_t size)
    {
        const std::string path = dir_.path(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::vector<uint8_t> bytes = image_bytes(0, (size_t)size);
        out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
        return path;
    }

    // Writes the description (the JSON text) and points VTMV_MACHINE at it.
    void describe(const std::string &json)
    {
        const char *old = getenv("VTMV_MACHINE");
        if (!had_old_ && old != nullptr && !set_) {
            had_old_ = true;
            old_ = old;
        }
        set_ = true;
        const std::string file = dir_.path("machine" + std::to_string(++count_) + ".json");
        EngineTempDir::write(file, json);
        setenv("VTMV_MACHINE", file.c_str(), 1);
    }

    std::string path(const std::string &name) const { return dir_.path(name); }

private:
    EngineTempDir dir_;
    bool had_old_ = false;
    bool set_ = false;
    std::string old_;
    int count_ = 0;
};

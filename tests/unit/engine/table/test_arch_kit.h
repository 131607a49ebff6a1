// test_arch_kit.h - helpers of the partition-table and recogniser tests: crafted sectors,
// fixture images opened as raw devices of a described machine, and the tables the real
// partitioning tools print.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "disk/fnctdsk.h"
#include "disk/hdwin32.h"
#include "core/intrf.h"
#include "memdisk.h"
#include "disk/test_disk_machine.h"

// A byte area with little-endian puts.
struct Bytes {
    std::vector<uint8_t> b;
    explicit Bytes(size_t n) : b(n, 0) {}
    Bytes &u8(size_t at, uint8_t v) { b.at(at) = v; return *this; }
    Bytes &u16(size_t at, uint16_t v) { u8(at, (uint8_t)v); return u8(at + 1, (uint8_t)(v >> 8)); }
    Bytes &u32(size_t at, uint32_t v) { u16(at, (uint16_t)v); return u16(at + 2, (uint16_t)(v >> 16)); }
    Bytes &u64(size_t at, uint64_t v) { u32(at, (uint32_t)v); return u32(at + 4, (uint32_t)(v >> 32)); }
    Bytes &str(size_t at, const char *s) { for (size_t i = 0; s[i] != 0; i++) u8(at + i, (uint8_t)s[i]); return *this; }
    Bytes &copy(size_t at, const std::vector<uint8_t> &src) { for (size_t i = 0; i < src.size(); i++) u8(at + i, src[i]); return *this; }
    uint8_t *data() { return b.data(); }
};

// A memory disk with 255 heads and 63 sectors per track, released with the object.
class MemDisk {
public:
    explicit MemDisk(const std::vector<uint8_t> &bytes, uint32_t sector_size = 512)
        : d_(memdisk_new(bytes, sector_size)) {
        d_->geom.heads_per_cylinder = 255;
        d_->geom.sectors_per_head = 63;
        d_->geom.cylinders = (uint32_t)(d_->disk_size / sector_size / (255 * 63)) + 1;
    }
    ~MemDisk() { d_->clean(d_); }
    MemDisk(const MemDisk &) = delete;
    MemDisk &operator=(const MemDisk &) = delete;
    disk_t *get() const { return d_; }

private:
    disk_t *d_;
};

// The text that the screen buffer holds.
inline std::string screen_text() {
    std::string text;
    for (int i = 0; i < MAX_LINES && i <= intr_nbr_line; i++) {
        text += intr_buffer_screen[i];
        text += "\n";
    }
    return text;
}

// Fixture images (read-only) as PhysicalDrive0, 1, ... of a described machine, with the
// given volumes (JSON array text).
class FixtureMachine {
public:
    FixtureMachine(const std::vector<std::string> &images, const std::string &volumes = "[]") {
        std::string json = "{\"disks\": [";
        for (size_t i = 0; i < images.size(); i++) {
            paths_.push_back(images[i]);
            json += (i ? ", " : "") + std::string("{\"path\": \"") + images[i] + "\"}";
        }
        json += "], \"volumes\": " + volumes + "}";
        machine_.describe(json);
    }
    // PhysicalDrive<n> opened read-only; the caller cleans it.
    disk_t *open(unsigned int n) {
        const std::string name = "\\\\.\\PhysicalDrive" + std::to_string(n);
        return file_test_availability_win32(name.c_str(), 0, 0);
    }

private:
    TestMachine machine_;
    std::vector<std::string> paths_;
};

// One partition as the partitioning tools print it (start and size in sectors).
struct ToolPartition {
    unsigned int number;
    uint64_t start;
    uint64_t size;
    std::string type;
};

inline std::string run_tool(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// "sfdisk --dump" of an MBR image.
inline std::vector<ToolPartition> sfdisk_dump(const std::string &image) {
    std::vector<ToolPartition> parts;
    std::istringstream in(run_tool("sfdisk --dump '" + image + "' 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        unsigned int number;
        unsigned long long start, size;
        char type[16];
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos || colon == 0)
            continue;
        size_t d = colon;
        while (d > 0 && isdigit((unsigned char)line[d - 1]))
            d--;
        if (sscanf(line.c_str() + d, "%u : start= %llu, size= %llu, type=%15s", &number, &start,
                   &size, type) == 4)
            parts.push_back({number, start, size, type});
    }
    return parts;
}

// "sgdisk -p" of a GPT image (size: end - start + 1, type: the two-byte code).
inline std::vector<ToolPartition> sgdisk_print(const std::string &image) {
    std::vector<ToolPartition> parts;
    std::istringstream in(run_tool("sgdisk -p '" + image + "' 2>/dev/null"));
    std::string line;
    bool table = false;
    while (std::getline(in, line)) {
        if (line.rfind("Number", 0) == 0) {
            table = true;
            continue;
        }
        unsigned int number;
        unsigned long long start, end;
        double size;
        char unit[8], code[8];
        if (table && sscanf(line.c_str(), "%u %llu %llu %lf %7s %7s", &number, &start, &end,
                            &size, unit, code) == 6)
            parts.push_back({number, start, end - start + 1, code});
    }
    return parts;
}

// The list's partitions in order.
inline std::vector<const partition_t *> parts_of(const list_part_t *list) {
    std::vector<const partition_t *> v;
    for (const list_part_t *e = list; e != nullptr; e = e->next)
        v.push_back(e->part);
    return v;
}

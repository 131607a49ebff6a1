// carvekit.h - one real carving search in a few lines, for the recogniser tests.
//
//     std::vector<uint8_t> image = carvekit_image(4 << 20, {{0x10000, tar_bytes}});
//     carvekit_result r = carvekit_search(image, {carvekit_format("tar")});
//     ASSERT_EQ(r.files.size(), 1u);
//     EXPECT_EQ(r.files[0].offset, 0x10000u);
//     EXPECT_EQ(r.files[0].bytes, tar_bytes);
//
// The search runs through velto_quarnelo_search over a disk in memory (or any disk_t), as
// the service runs it, with exactly the chosen formats enabled, in a private working
// directory (its session file and report stay out of the test's folder).  The format
// choice, the working directory and the session result are restored afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/velto_incident.h"

// A sample placed into an image.
struct carvekit_piece {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

enum carvekit_filler { CARVEKIT_RANDOM, CARVEKIT_ZEROS };

// An image of size bytes: filler (random bytes from seed, or zeros) with the pieces
// written over it at their offsets.
std::vector<uint8_t> carvekit_image(uint64_t size, const std::vector<carvekit_piece> &pieces,
                                    carvekit_filler filler = CARVEKIT_RANDOM, uint32_t seed = 1);
// Random bytes (the filler), for samples.
std::vector<uint8_t> carvekit_random(size_t size, uint32_t seed);

// One found file, in the order found.
struct carvekit_found {
    uint64_t offset;      // disk offset of its first byte
    uint64_t size;        // bytes
    std::string extension;
    std::string name;     // final name, e.g. "file1.tar"
    int32_t time;
    std::vector<uint8_t> bytes; // read back as the recovery does
};

struct carvekit_result {
    std::vector<carvekit_found> files;
    std::vector<partition_t> lost_partitions;
    velto_incident_t incident; // the session's error record after the search
    bool session_file_left;    // "quarnelo.ses" was left in the working directory
    std::string report;        // ".0/report.xml" when with_report was asked
};

struct carvekit_options {
    const partition_t *partition = nullptr; // NULL: the whole disk
    bool with_report = false;               // make ".0" so the report is written
    bool stop_before = false;               // the stop request set before the search
};

// The extension number of the first format with that extension (-1 when none).
int carvekit_format(const std::string &extension);

carvekit_result carvekit_search(const std::vector<uint8_t> &image,
                                const std::vector<int> &formats,
                                const carvekit_options &options = carvekit_options());
// The same over a disk the caller made (and still owns).
carvekit_result carvekit_search_disk(disk_t *disk, const std::vector<int> &formats,
                                     const carvekit_options &options = carvekit_options());

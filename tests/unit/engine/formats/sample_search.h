// sample_search.h - samples made by the Debian tools, placed on one image between random
// filler and found by a real search through tests/kit/carvekit.h.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "carvekit.h"
#include "recognizer_kit.h"

struct SearchSample {
    std::string name;      // the sample's file in its fixture group
    std::string extension; // what the search must name it
    bool exact = true;     // false: the format has no end of its own and runs to the next header
    int32_t time = 0;      // the time the search must find in it
    std::string found_as = {}; // the recorded name the search must give it ("": not looked at)
    bool zero_tail = false; // zeros after it to its block's end (at least one), as a file's
                            // last cluster often ends: text has no end of its own but that
};

// Places the samples of the fixture group from 0x8000 on, each on a 512-byte boundary with
// 12 KiB of random filler after it, searches the image with the formats of the given
// extensions enabled, and checks that every sample is found at its offset, with its
// extension, time, name when given, and bytes (when not exact, followed by the filler up to
// the next sample).  records enables further formats by their record, for extensions that
// name more than one row.
inline void expect_samples_found(const std::string &group, const std::vector<SearchSample> &samples,
                                 const std::vector<std::string> &extensions,
                                 const std::vector<const file_hint_t *> &records = {}) {
    std::vector<carvekit_piece> pieces;
    uint64_t at = 0x8000;
    for (const SearchSample &s : samples) {
        pieces.push_back({at, recognizer_kit::sample(s.name, group)});
        ASSERT_FALSE(pieces.back().bytes.empty()) << s.name;
        at = (at + pieces.back().bytes.size() + 511) / 512 * 512 + 0x3000;
    }
    std::vector<carvekit_piece> placed = pieces;
    for (size_t k = 0; k < samples.size(); k++)
        if (samples[k].zero_tail)
            placed[k].bytes.resize((placed[k].bytes.size() / 512 + 1) * 512, 0);
    const std::vector<uint8_t> image = carvekit_image(at + 0x10000, placed);
    std::vector<int> formats;
    for (const std::string &extension : extensions) {
        formats.push_back(carvekit_format(extension));
        ASSERT_GE(formats.back(), 0) << extension;
    }
    for (const file_hint_t *record : records) {
        int row = -1;
        for (int i = 0; row < 0 && list_file_enable[i].file_hint != nullptr; i++)
            if (list_file_enable[i].file_hint == record)
                row = i;
        ASSERT_GE(row, 0) << record->description;
        formats.push_back(row);
    }
    const carvekit_result r = carvekit_search(image, formats);
    std::map<uint64_t, const carvekit_found *> found;
    for (const carvekit_found &f : r.files)
        found[f.offset] = &f;
    EXPECT_EQ(r.files.size(), samples.size());
    for (size_t k = 0; k < samples.size(); k++) {
        const SearchSample &s = samples[k];
        const carvekit_piece &p = pieces[k];
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(found.count(p.offset)) << "not found at " << p.offset;
        const carvekit_found &f = *found[p.offset];
        EXPECT_EQ(f.extension, s.extension);
        EXPECT_EQ(f.time, s.time);
        if (!s.found_as.empty()) {
            EXPECT_EQ(f.name, s.found_as);
        }
        if (s.exact) {
            EXPECT_EQ(f.size, p.bytes.size());
            EXPECT_TRUE(f.bytes == p.bytes);
        } else {
            // Kept whole, with the filler up to the next sample's header after it.
            ASSERT_GE(f.bytes.size(), p.bytes.size());
            EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), f.bytes.begin()));
            if (k + 1 < samples.size()) {
                EXPECT_EQ(f.offset + f.size, pieces[k + 1].offset);
            }
        }
    }
}

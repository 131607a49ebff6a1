// The Matroska recogniser in a real search: the files that ffmpeg and mkvmerge make, between
// random filler on one image, come back with their extension and bytes.
#include <gtest/gtest.h>

#include "sample_search.h"

namespace {

TEST(ContainersSearch, SamplesBetweenRandomFillerComeBack) {
    expect_samples_found("containers",
                         {
                             {"movie.mkv", "mkv"},
                             {"movie.webm", "webm"},
                             {"merged.mkv", "mkv"},
                             {"music.mka", "mkv"},
                         },
                         {"mkv", "mp3"});
}

} // namespace

// Digital video, Flash video and movies, GSM speech, FLAC, RealMedia and WavPack samples
// made by the Debian tools, between random filler on one image, found by a real search.
#include <gtest/gtest.h>

#include "sample_search.h"

namespace {

TEST(ClipsSearch, SamplesBetweenRandomFillerComeBack) {
    expect_samples_found("clips",
                         {
                             {"pal.dv", "dv"},
                             {"clip.flv", "flv"},
                             {"movie.swf", "swf"},
                             {"tone.gsm", "gsm"},
                             {"tone.flac", "flac", false}, // FLAC has no end of its own
                             {"tone-ffmpeg.flac", "flac", false},
                             {"tone.rm", "rm", false},
                             {"tone.wv", "wv"},
                             {"tone-tags.wv", "wv"},
                             {"tone-ffmpeg.wv", "wv"},
                             // Cut at the uncompressed length its header gives.
                             {"movie-zlib.swf", "swc", false},
                         },
                         {"dv", "flv", "swf", "gsm", "flac", "rm", "wv"});
}

} // namespace

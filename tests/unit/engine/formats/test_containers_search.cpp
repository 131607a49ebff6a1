// The Matroska, Ogg and MXF recognisers in a real search: the files that ffmpeg, mkvmerge
// and oggenc make, between random filler on one image, come back with their extension and
// bytes.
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
                             {"song-ffmpeg.ogg", "ogg"},
                             {"song-oggenc.ogg", "ogg"},
                             {"song.opus", "ogg"},
                             {"movie.ogv", "ogv"},
                             {"movie.mxf", "mxf"},
                         },
                         {"mkv", "ogg", "mxf", "mp3"});
}

} // namespace

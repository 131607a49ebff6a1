// The MPEG program-stream and transport-stream recognisers in a real search: the samples
// that ffmpeg makes, between random filler on one image, come back with their extension
// and bytes.
#include <gtest/gtest.h>

#include "sample_search.h"

namespace {

TEST(MpegSearch, SamplesBetweenRandomFillerComeBack) {
    expect_samples_found("mpeg",
                         {
                             {"program-mpeg1.mpg", "mpg"},
                             {"program-mpeg2.mpg", "mpg"},
                             {"stream.ts", "ts"},
                             // ffmpeg writes no Blu-ray descriptor text into its 192-byte packets.
                             {"stream.m2ts", "ts"},
                         },
                         {"mpg", "m2ts", "ts"});
}

} // namespace

// The archive and container recognisers in a real search: the samples that the Debian tools
// make (openssl, par2, python's plistlib, lzop), between random filler on one image, come
// back with their extension and bytes.
#include <gtest/gtest.h>

#include "sample_search.h"

namespace {

TEST(ArchivesSearch, SamplesBetweenRandomFillerComeBack) {
    expect_samples_found("archives",
                         {
                             {"key.pfx", "pfx"},
                             {"set.par2", "par2"},
                             {"set.vol0+2.par2", "par2"},
                             {"list.plist", "plist", false},
                             {"notes.lzo", "lzo", false},
                         },
                         {"pfx", "par2", "plist", "lzo", "rar", "lzh", "luks"});
}

} // namespace

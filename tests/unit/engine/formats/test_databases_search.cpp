// The database and key-store recognisers in a real search: a Java key store made by
// keytool, between random filler, comes back with its extension and bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "sample_search.h"

namespace {

TEST(DatabasesSearch, KeyStoreBetweenRandomFillerComesBack) {
    if (access((recognizer_kit::samples_dir("databases") + "/store.jks").c_str(), F_OK) != 0)
        GTEST_SKIP() << "keytool is not installed";
    // A key store has no end of its own: it runs on to the next header.
    expect_samples_found("databases", {{"store.jks", "jks", false}},
                         {"jks", "edb", "evt", "fs", "hdf", "ibd", "ldf", "kdb", "kdbx", "jsonlz4", "itu", "hdr"});
}

} // namespace

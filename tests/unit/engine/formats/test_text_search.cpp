// The text and database recognisers in a real search: text files, markup, scripts, keys,
// SQLite databases and a time zone file from Debian's tools, between random filler on one
// image, come back with their extension and bytes.  Each text is followed by zeros to its
// block's end, as the last cluster of a file often is: a text has no end of its own but
// its first byte that is not text.
#include <gtest/gtest.h>

#include "sample_search.h"

namespace {

SearchSample text_sample(const std::string &name, const std::string &extension) {
    SearchSample s{name, extension};
    s.zero_tail = true;
    return s;
}

TEST(TextSearch, SamplesBetweenRandomFillerComeBack) {
    expect_samples_found("text",
                         {
                             text_sample("licence.txt", "txt"),
                             text_sample("abbrev.pm", "pm"),
                             text_sample("fonts.xml", "xml"),
                             text_sample("gunzip.sh", "sh"),
                             text_sample("base64.py", "py"),
                             text_sample("page.html", "html"),
                             text_sample("plain.svg", "svg"),
                             text_sample("declared.svg", "svg"),
                             text_sample("key.pub", "pub"),
                             text_sample("key.key", "key"),
                             {"small.sqlite", "sqlite"},
                             {"paris.tz", "tz", false},
                             {"big.sqlite", "sqlite"},
                         },
                         {"txt", "tx?", "snz", "sqlite", "tz", "win", "xml", "wpd"});
}

} // namespace

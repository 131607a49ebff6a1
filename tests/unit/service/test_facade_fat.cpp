// The FAT facade's pure parts: which chosen directory covers a path, and the path
// database handed to the FAT result, closed exactly once whichever way it goes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "VtMarvolinSpyImpl.h"
#include "browse/velto_fat_undelete.h"
#include "core/velto_session.h"

using velto::marvolin::VtMarvolinSpyImpl;

namespace {

// Each row asks about one path against one set of chosen directories. A chosen directory covers
// itself and whatever follows it after a separator, slash or backslash, so "/a" covers "/a\b" but
// not "/ab".
TEST(FacadeFat, IsCoveredBy) {
    struct Case {
        std::set<std::string> set;
        std::string path;
        bool covered;
        std::string cover;
    };
    // With "/a" and "/a/b" both chosen, "/a/b/c" is answered with the outer "/a". A trailing slash
    // with nothing after it, as in "/a/", does not count as covered.
    const Case cases[] = {
        {{"/a"}, "/a/b", true, "/a"},       {{"/a"}, "/a", true, "/a"},
        {{"/a"}, "/ab", false, ""},         {{"/a"}, "/ab/c", false, ""},
        {{"/"}, "/x/y", true, "/"},         {{"/a", "/a/b"}, "/a/b/c", true, "/a"},
        {{"/a"}, "/a\\b", true, "/a"},      {{"/a"}, "a/b", false, ""},
        {{"/a"}, "/a/", false, ""},         {{"/a"}, "", false, ""},
    };
    for (const Case& c : cases) {
        std::string cover;
        EXPECT_EQ(VtMarvolinSpyImpl::isCoveredBy(c.set, c.path, cover), c.covered) << c.path;
        if (c.covered) {
            EXPECT_EQ(cover, c.cover) << c.path;
        }
    }
}

// Counts calls only: countingClose ignores its handle, so the addresses of a and b merely serve as
// distinct non-null handles.
int closes = 0;
int countingClose(void*) {
    closes++;
    return 0;
}

TEST(FacadeFat, PathDatabaseClosedOncePerHandle) {
    VtMarvolinSpyImpl::getInstance();
    velto_session_t* s = global_vaz_velto_session;
    reset_the_latter_half_of_velto_session(s);
    // Zeroed, so the first set finds no earlier database to close. The session owns the block from
    // here and releases it through free_result.
    auto* result = static_cast<velto_fat_undelete_result_t*>(calloc(1, sizeof(velto_fat_undelete_result_t)));
    s->result = result;
    s->free_result = velto_session_free_velto_fat_undelete_result;
    s->result_type = VELTO_RESULT_FAT_UNDELETE;
    int a = 0, b = 0;
    closes = 0;
    velto_session_set_fat_paths_db("a.db", &a, countingClose, result);
    EXPECT_EQ(closes, 0);
    velto_session_set_fat_paths_db(nullptr, &b, countingClose, result); // replaces: a closed
    EXPECT_EQ(closes, 1);
    velto_session_set_fat_paths_db(nullptr, &a, nullptr, result);       // refused; b closed
    EXPECT_EQ(closes, 2);
    EXPECT_STREQ(s->velto_incident->error_message,
                 "The parameters 'fat_paths_db' or 'close_db' is NULL!");
    velto_session_set_fat_paths_db(nullptr, &a, countingClose, result);
    reset_the_latter_half_of_velto_session(s); // the result freed: a closed
    // Three closes are the first a, then b, then the second a; the a that came without a close
    // function is never closed.
    EXPECT_EQ(closes, 3);
    // Another kind of result: refused, nothing closed.
    s->result_type = VELTO_RESULT_NTFS_UNDELETE;
    velto_fat_undelete_result_t other{};
    velto_session_free_fat_paths_db(&other);
    EXPECT_STREQ(s->velto_incident->error_message, "The result type of session NOT fat!");
    // The session is global, so the kind set by hand must not outlive this test.
    s->result_type = VELTO_RESULT_NONE;
    reset_velto_incident(s->velto_incident);
}

} // namespace

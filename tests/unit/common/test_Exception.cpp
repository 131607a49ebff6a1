/*
 * Tests the exception type, with its code, message and place of origin, and ReturnCaller, a guard
 * that runs a stored call when it goes out of scope. The exception tests build on one fixed sample
 * and compare exact texts, so a changed label or field order shows up here. The guard tests count
 * calls across nested scopes.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "CommonException.h"
#include "ReturnCaller.h"

using velto::common::CommonException;
using velto::common::ReturnCaller;

namespace {

CommonException sample() { return CommonException(-1, "m", "src/X", "f", 7); }

TEST(CommonException, TextForms) {
    EXPECT_EQ(sample().toString(" | "),
              "FileName: src/X | FunctionName: f | LineNo: 7 | Code: -1 | Message: m");
    // The streamed form differs from toString: code and message come first, and each field ends
    // with a line feed instead of being joined by a separator.
    std::ostringstream os;
    os << sample();
    EXPECT_EQ(os.str(), "Code: -1\nMessage: m\nFilename: src/X\nFunctionName: f\nLineNo: 7\n");
}

TEST(CommonException, ConstructorsAndSetters) {
    const CommonException empty;
    EXPECT_EQ(empty.getCode(), CommonException::SUCCEEDED);
    EXPECT_EQ(empty.getMessage(), "");
    EXPECT_EQ(empty.getLineNo(), 0u);

    const CommonException warn(CommonException::WARN_GENERAL, "m");
    EXPECT_STREQ(warn.what(), "m");
    EXPECT_EQ(warn.getCode(), 1);
    EXPECT_EQ(warn.getFilename(), "");
    EXPECT_EQ(warn.getFunctionName(), "");
    EXPECT_EQ(warn.getLineNo(), 0u);

    CommonException e = sample();
    // The three-argument form changes only the place and keeps code and message; the five-argument
    // form replaces everything.
    e.set("src/Y", "g", 9);
    EXPECT_EQ(e.toString(","), "FileName: src/Y,FunctionName: g,LineNo: 9,Code: -1,Message: m");
    e.set(5, "n", "a", "b", 1);
    EXPECT_EQ(e.toString(","), "FileName: a,FunctionName: b,LineNo: 1,Code: 5,Message: n");
    EXPECT_EQ(CommonException::FAIL_GENERAL, -1);
}

TEST(CommonException, WideCodeSurvivesCopyAndMove) {
    // This is 2^32, whose low 32 bits are zero, so a code narrowed to 32 bits anywhere on the way
    // would come out as 0.
    const int64_t wide = 4294967296LL;
    CommonException original(wide, "wide", "src/X", "f", 3);
    CommonException copy(original);
    EXPECT_EQ(copy.getCode(), wide);
    CommonException assigned;
    assigned = copy;
    EXPECT_EQ(assigned.toString("|"), original.toString("|"));
    CommonException moved(std::move(original));
    EXPECT_EQ(moved.getCode(), wide);
    EXPECT_STREQ(moved.what(), "wide");
    EXPECT_EQ(moved.getLineNo(), 3u);
    EXPECT_EQ(original.getMessage(), "");
    EXPECT_EQ(original.getFilename(), "");
    EXPECT_EQ(original.getFunctionName(), "");
}

TEST(CommonException, CaughtAsStdException) {
    try {
        throw sample();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "m");
    }
}

// The counters run on through all the scopes, so each check also proves that the guard before it
// did not call twice. A later set() replaces the stored call and arms a cancelled guard again. The
// last guard holds no call and must still be destroyed without trouble.
TEST(ReturnCaller, CallsOnceUnlessCancelled) {
    int first = 0, second = 0;
    {
        ReturnCaller guard([&] { ++first; });
    }
    EXPECT_EQ(first, 1);
    {
        ReturnCaller guard([&] { ++first; });
        guard.cancel();
    }
    EXPECT_EQ(first, 1);
    {
        ReturnCaller guard([&] { ++first; });
        guard.cancel();
        guard.set([&] { ++second; });
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    {
        ReturnCaller guard([&] { ++first; });
        guard.set([&] { ++second; });
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    {
        ReturnCaller empty;
    }
}

} // namespace

/*
 * Checks the loggers by writing through them and comparing the exact bytes of the file that
 * results. Each file test makes its own TempDir, opens a CommonLogger on a path inside it and
 * reads the file back, often while the logger is still open. LimitedLogger is tested on top of a
 * CommonLogger target, so its effect shows in that target's file. Failed opens go through one
 * shared helper that checks the whole exception.
 */
#include <gtest/gtest.h>

// GCC 12 with the sanitizers warns falsely inside <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <thread>
#include <vector>

#include "Logger.h"
#include "TempDir.h"

using velto::common::CommonException;
using velto::common::CommonLogger;
using velto::common::LimitedLogger;
using velto::common::Logger;

namespace {

// The mode is an int so that a caller can pass a value outside the enum, such as 2. FAIL() returns
// from this helper and not from the test that called it, so the test goes on after a missing
// exception.
void expectOpenFails(CommonLogger& logger, const std::string& path, int mode,
                     const std::string& message) {
    try {
        logger.open(path, static_cast<CommonLogger::LogMode>(mode));
        FAIL() << "open did not raise";
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_EQ(e.getMessage(), message);
        EXPECT_EQ(e.getFilename(), "src/Logger");
        EXPECT_EQ(e.getFunctionName(), "open");
        EXPECT_GT(e.getLineNo(), 0u);
    }
}

TEST(CommonLogger, ExactBytesOfEveryWriteForm) {
    TempDir dir;
    const std::string file = dir.path("out.log");
    CommonLogger logger;
    // A write with no file open is dropped without an exception; the expected text below holds no
    // trace of it.
    logger.write("before open");
    logger.open(file, CommonLogger::LOGMODE_TRUNCATE);
    logger.write("ab", 2);
    // The length decides, not the terminator: of "cdX" two characters are written, which join the
    // earlier "ab" to make the line "abcd".
    logger.writeln("cdX", 2);
    logger.writeln("", 0);
    logger.write(std::string("t"));
    logger.writeln(std::string("line"));
    logger.writeln("a", "b", "c", "d");
    // The message comes first in the output although it is the last argument: "m", a tab, then
    // "src/X|f|7". The exception form on the next line must give the same bytes.
    logger.writeln("src/X", "f", 7, "m");
    logger.writeln(CommonException(-1, "m", "src/X", "f", 7));
    logger.writeln(std::string("bin\0ary", 7));
    // Each write is flushed: the file is complete before close.
    const std::string expected =
        "abcd\n\ntline\na b c d\nm\tsrc/X|f|7\nm\tsrc/X|f|7\n" + std::string("bin\0ary\n", 8);
    EXPECT_EQ(TempDir::read(file), expected);
    logger.close();
    logger.writeln("after close");
    logger.close();
    EXPECT_EQ(TempDir::read(file), expected);
}

TEST(CommonLogger, OpenModesAndFailures) {
    TempDir dir;
    const std::string file = dir.path("mode.log");
    dir.write("mode.log", "old\n");
    {
        CommonLogger logger;
        logger.open(file, CommonLogger::LOGMODE_APPEND);
        logger.writeln(std::string("new"));
    }
    EXPECT_EQ(TempDir::read(file), "old\nnew\n");
    {
        CommonLogger logger;
        logger.open(file, CommonLogger::LOGMODE_TRUNCATE);
        // Truncation happens at open, before any write.
        EXPECT_EQ(TempDir::read(file), "");
        // A second open leaves the first file in use.
        expectOpenFails(logger, dir.path("other.log"), 0,
                        "The CommonLogger instance has been opened!");
        logger.writeln(std::string("still first"));
        logger.close();
        logger.open(file, CommonLogger::LOGMODE_APPEND);
        logger.writeln(std::string("reopened"));
    }
    EXPECT_EQ(TempDir::read(file), "still first\nreopened\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path("other.log")));

    CommonLogger logger;
    // The mode is refused before a file is created, as the check on bad.log shows.
    expectOpenFails(logger, dir.path("bad.log"), 2, "Unknown logger::LogMode!");
    EXPECT_FALSE(std::filesystem::exists(dir.path("bad.log")));
    const std::string missing = dir.path("no/such/dir.log");
    expectOpenFails(logger, missing, 0, "Open log file[" + missing + "] fail!");
    // Two failed opens leave the instance unopened, so a valid open still works on it.
    logger.open(dir.path("good.log"), CommonLogger::LOGMODE_TRUNCATE);
    logger.writeln(std::string("ok"));
    EXPECT_EQ(TempDir::read(dir.path("good.log")), "ok\n");
}

TEST(CommonLogger, LinesOfThreadsNeverInterleave) {
    TempDir dir;
    const std::string file = dir.path("threads.log");
    CommonLogger logger;
    logger.open(file, CommonLogger::LOGMODE_TRUNCATE);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&logger, t] {
            // Thread 0 writes lines of 'a', thread 1 of 'b' and so on. A line is 4 * 50 letters
            // and 3 spaces, long enough for a torn write to show.
            const std::string word(50, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i) logger.writeln(word, word, word, word);
        });
    }
    for (auto& thread : threads) thread.join();
    std::istringstream lines(TempDir::read(file));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // The first letter tells which thread wrote the line, and the rest must match it. An empty
        // line gives '?' words and so fails the comparison.
        const std::string word(50, line.empty() ? '?' : line[0]);
        ASSERT_EQ(line, word + " " + word + " " + word + " " + word);
    }
    EXPECT_EQ(count, 800);
}

TEST(LimitedLogger, PassesOnlyTheFirstCallsOfAnyKind) {
    TempDir dir;
    const std::string file = dir.path("limited.log");
    CommonLogger target;
    target.open(file, CommonLogger::LOGMODE_TRUNCATE);
    // The limit counts calls, not lines or bytes. The write of "1" and the exception use up both,
    // giving "12\tf|g|3\n", and the calls with "3" and "4" are dropped.
    LimitedLogger limited(2, &target);
    Logger& logger = limited;
    logger.write("1", 1);
    logger.writeln(CommonException(-1, "2", "f", "g", 3));
    logger.writeln(std::string("3"));
    logger.writeln("4", "4", "4", "4");
    EXPECT_EQ(TempDir::read(file), "12\tf|g|3\n");

    LimitedLogger none(0, &target);
    none.writeln(std::string("never"));
    none.write("never", 5);
    EXPECT_EQ(TempDir::read(file), "12\tf|g|3\n");
}

TEST(Logger, LocalTimeForm) {
    const std::string text = Logger::localTime();
    // Seconds may go past 59 in the pattern, since a leap second can show as 60.
    EXPECT_TRUE(std::regex_match(text, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-6][0-9] [0-9]{3}")))
        << text;
}

} // namespace

// The engine log: open modes and the reopen rule, the level mask, hex dumps, MALLOC's
// fatal path.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/resource.h>

#include "core/common.h"
#include "core/log.h"
#include "logcapture.h"

namespace {

// The open log and the level mask are shared by the whole process, so TearDown closes the one and
// restores the other. The directory member is destroyed after TearDown, by which time the log file
// is closed.
class LogFile : public ::testing::Test {
protected:
    void TearDown() override {
        log_close();
        log_set_levels(LOG_LEVELS_DEFAULT);
    }
    EngineTempDir dir;
};

TEST_F(LogFile, AppendAddsALineFeedBeforeTheRunsFirstMessage) {
    const std::string file = dir.path("marvolin.log");
    // The old text has no line feed at its end, which is the case where one has to be added.
    EngineTempDir::write(file, "previous run");
    int err = -1;
    ASSERT_NE(log_open(file.c_str(), 0, &err), nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(log_redirect(LOG_LEVEL_INFO, "line %d\n", 2), 7);
    EXPECT_EQ(log_close(), 0);
    EXPECT_EQ(EngineTempDir::read(file), "previous run\nline 2\n");
}

TEST_F(LogFile, CreateModeTruncates) {
    const std::string file = dir.path("marvolin.log");
    EngineTempDir::write(file, "old text");
    int err = -1;
    ASSERT_NE(log_open(file.c_str(), 1, &err), nullptr);
    log_info("new\n");
    log_close();
    EXPECT_EQ(EngineTempDir::read(file), "new\n");
}

TEST_F(LogFile, AppendOpenFailureReturnsNullWithTheErrorNumber) {
    const std::string file = dir.path("no/such/dir/marvolin.log");
    // err starts at 0 here, so the ENOENT below must have been set by log_open.
    int err = 0;
    EXPECT_EQ(log_open(file.c_str(), 0, &err), nullptr);
    EXPECT_EQ(err, ENOENT);
    // The failed open left no log, so the message is dropped and 0 characters are reported.
    EXPECT_EQ(log_info("dropped\n"), 0);
}

// A file that opens for appending but takes no byte (its size is at the process's file
// size limit) is recreated empty: opening for writing truncates it, which the limit allows.
TEST_F(LogFile, FileThatCannotBeWrittenAfterOpenIsRecreatedEmpty) {
    const std::string file = dir.path("marvolin.log");
    EngineTempDir::write(file, "12345678");
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit limit = old_limit;
    // Only the soft limit is lowered, to the 8 bytes the file already has. The hard limit stays,
    // which allows the old value to be restored.
    limit.rlim_cur = 8;
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write fails with an error that the log can react to.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int err = -1;
    FILE *f = log_open(file.c_str(), 0, &err);
    // The limit and the signal handler are restored before the assertion, because a failed ASSERT
    // leaves the test at once and would keep them changed for later tests.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(EngineTempDir::read(file), "");
    log_info("after\n");
    log_close();
    EXPECT_EQ(EngineTempDir::read(file), "after\n");
}

// /dev/full opens but refuses every write: the log reopens it and the failed writes
// show in log_close's result.
TEST_F(LogFile, DeviceThatRefusesWritesIsReopenedAndReportedAtClose) {
    int err = -1;
    ASSERT_NE(log_open("/dev/full", 0, &err), nullptr);
    log_info("%s\n", std::string(8192, 'x').c_str());
    // Flushing pushes the buffered text to the device, so the write has been refused before the
    // log is closed. log_close then returns 1 where a good run returns 0.
    log_flush();
    EXPECT_EQ(log_close(), 1);
}

TEST_F(LogFile, LevelMask) {
    LogCapture log;
    EXPECT_EQ(log_debug("debug\n"), 0); // bit 1 is off in the initial mask
    EXPECT_EQ(log_trace("trace\n"), 6);
    // log_set_levels returns the mask it replaces: first the default, then the 0 set here. With an
    // empty mask even a critical message is dropped.
    EXPECT_EQ(log_set_levels(0), LOG_LEVELS_DEFAULT);
    EXPECT_EQ(log_critical("fatal\n"), 0);
    EXPECT_EQ(log_set_levels(LOG_LEVEL_DEBUG), 0u);
    EXPECT_EQ(log_debug("debug\n"), 6);
    EXPECT_EQ(log_info("info\n"), 0);
    EXPECT_EQ(log.text(), "trace\ndebug\n");
}

TEST_F(LogFile, NothingIsWrittenWithoutALog) {
    log_close();
    EXPECT_EQ(log_info("no log\n"), 0);
}

TEST_F(LogFile, DumpLogRowsOfSixteen) {
    LogCapture log;
    unsigned char buf[20];
    // The bytes run 0x41, 0x17, 0x1e up to 0x95, so the dump has both printable ones and ones
    // shown as a dot. Twenty bytes leave four for the second row, whose offset is 0x0010 and whose
    // columns are padded to full width.
    for (int i = 0; i < 20; i++)
        buf[i] = static_cast<unsigned char>(i == 0 ? 'A' : 0x10 + i * 7);
    dump_log(buf, 20);
    const std::string expected =
        "0000 41171e25 2c333a41 484f565d 646b7279   A..%,3:AHOV]dkry\n"
        "0010 80878e95                              ....                        \n";
    EXPECT_EQ(log.text(), expected);
}

TEST_F(LogFile, DumpLogFollowsTheInformationBit) {
    LogCapture log(LOG_LEVELS_DEFAULT & ~LOG_LEVEL_INFO);
    const char buf[4] = {'a', 'b', 'c', 'd'};
    dump_log(buf, 4);
    EXPECT_EQ(log.text(), "");
}

TEST_F(LogFile, Dump2LogSideBySide) {
    LogCapture log;
    const char a[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The last byte is a line feed, which must appear as 0a in hex and as a dot in the text
    // column, or it would break the row.
    const char b[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', '\n'};
    dump2_log(a, b, 10);
    const std::string expected =
        "0000 30313233 34353637   01234567  61626364 65666768   abcdefgh\n"
        "0008 3839                89        690a                i.      \n";
    EXPECT_EQ(log.text(), expected);
}

TEST_F(LogFile, LogOpenDefaultUsesTheHomeDirectory) {
    const char *saved_profile = getenv("USERPROFILE");
    // The value is copied because the later setenv may invalidate the pointer getenv returned. The
    // pointer is still compared with null afterwards, to tell an unset variable from an empty one.
    const std::string saved = saved_profile != nullptr ? saved_profile : "";
    setenv("USERPROFILE", dir.path().c_str(), 1);
    int err = -1;
    ASSERT_NE(log_open_default("default.log", 1, &err), nullptr);
    // With a log open it hands that one back.
    EXPECT_EQ(log_open_default("other.log", 1, &err), log_open_default("x.log", 1, &err));
    log_info("home\n");
    log_close();
    if (saved_profile != nullptr)
        setenv("USERPROFILE", saved.c_str(), 1);
    else
        unsetenv("USERPROFILE");
    EXPECT_EQ(EngineTempDir::read(dir.path("default.log")), "home\n");
}

TEST(Malloc, ZeroFilled) {
    // The memory comes back zeroed, which other tests rely on when they build structures and set
    // only some of the fields.
    unsigned char *p = static_cast<unsigned char *>(MALLOC(4096));
    for (int i = 0; i < 4096; i++)
        ASSERT_EQ(p[i], 0) << i;
    free(p);
}

TEST(MallocDeathTest, FailureLogsClosesTheLogAndExitsWithOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reports impossible allocations itself";
#else
    EngineTempDir dir;
    const std::string file = dir.path("marvolin.log");
    // The block runs in a child process, so neither its open log nor its exit touches this one.
    // The parent then reads the file the child wrote, which shows that the message was on disk
    // before the exit.
    EXPECT_EXIT(
        {
            int err = 0;
            log_open(file.c_str(), 1, &err);
            MALLOC(SIZE_MAX / 2);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(EngineTempDir::read(file),
              "\nCan't allocate " + std::to_string(SIZE_MAX / 2) + " bytes of memory.\n");
#endif
}

} // namespace

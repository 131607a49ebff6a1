// The screen buffer: line splitting, the 255-character cut, the 200-line limit.
#include <gtest/gtest.h>

#include <string>

#include "core/intrf.h"
#include "logcapture.h"

namespace {

// count_of searches for this text literally, so it has to match the logged warning to the last
// character, line feed included.
const char kFullWarning[] = "Buffer can't store more than 200 lines.\n";

// Counts occurrences by restarting the search one character past each hit, so overlapping matches
// would count too.
size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        n++;
    return n;
}

TEST(ScreenBuffer, LineFeedClosesALineAndTheRestStaysOpen) {
    LogCapture log;
    screen_buffer_reset();
    EXPECT_EQ(screen_buffer_add("a\nb"), 0);
    // intr_nbr_line is the index of the open line, which equals the number of closed ones. The
    // feed closed row 0, so "b" sits in row 1.
    EXPECT_EQ(intr_nbr_line, 1);
    EXPECT_STREQ(intr_buffer_screen[0], "a");
    EXPECT_STREQ(intr_buffer_screen[1], "b");
    screen_buffer_add("%s-%d", "c", 7); // continues the open line
    screen_buffer_to_log();
    EXPECT_EQ(log.text(), "a\nbc-7\n");
}

TEST(ScreenBuffer, EmptyCurrentLineIsNotLogged) {
    LogCapture log;
    screen_buffer_reset();
    // The empty line between the words is closed by its own feed and gets logged. After "two\n"
    // the open line is empty and adds nothing.
    screen_buffer_add("one\n\ntwo\n");
    screen_buffer_to_log();
    EXPECT_EQ(log.text(), "one\n\ntwo\n");
}

TEST(ScreenBuffer, TextIsCutAt255Characters) {
    LogCapture log;
    screen_buffer_reset();
    const std::string long_text(300, 'x');
    screen_buffer_add("%s\n", long_text.c_str()); // the line feed lies past the cut
    EXPECT_EQ(std::string(intr_buffer_screen[0]), std::string(255, 'x'));
    // The formatted text has 301 characters and is cut to 255 before it is split, so its feed is
    // lost and the line stays open.
    EXPECT_EQ(intr_nbr_line, 0);
    screen_buffer_add("%s", std::string(200, 'y').c_str()); // the line is already full
    EXPECT_EQ(std::string(intr_buffer_screen[0]), std::string(255, 'x'));
}

TEST(ScreenBuffer, The201stLineIsNeverStoredAndTheWarningComesOnce) {
    for (int split = 0; split < 2; split++) {
        SCOPED_TRACE(split ? "200 lines in one call" : "one line a call");
        LogCapture log;
        screen_buffer_reset();
        if (split) {
            // The 201 lines of "l\n" make 402 characters, sent as 200, 200 and 2 so that the cut
            // at 255 drops none of them.
            std::string text;
            for (int i = 0; i < 201; i++)
                text += "l\n";
            // 255 characters at most per call: send it in pieces of 100 lines.
            screen_buffer_add("%s", text.substr(0, 200).c_str());
            screen_buffer_add("%s", text.substr(200, 200).c_str());
            screen_buffer_add("%s", text.substr(400).c_str());
        } else {
            for (int i = 0; i < 201; i++)
                screen_buffer_add("line %d\n", i);
        }
        screen_buffer_add("more\n");
        EXPECT_EQ(intr_nbr_line, 200);
        // The warning goes to the log while lines are added. Its length is kept so that the dump
        // can be looked at alone.
        const std::string warnings = log.text();
        EXPECT_EQ(count_of(warnings, kFullWarning), 1u);
        screen_buffer_to_log();
        const std::string text = log.text().substr(warnings.size());
        EXPECT_EQ(count_of(text, "\n"), 200u);
        EXPECT_EQ(count_of(text, "line 200"), 0u);
        EXPECT_EQ(count_of(text, "more"), 0u);
    }
}

TEST(ScreenBuffer, ResetEmptiesTheBuffer) {
    LogCapture log;
    screen_buffer_reset();
    screen_buffer_add("x\ny\nz");
    screen_buffer_reset();
    EXPECT_EQ(intr_nbr_line, 0);
    // The rows used before have to be emptied as well, since resetting only the line index would
    // let new text be appended to the old.
    for (int i = 0; i < 3; i++)
        EXPECT_STREQ(intr_buffer_screen[i], "");
    screen_buffer_to_log();
    EXPECT_EQ(log.text(), "");
}

} // namespace

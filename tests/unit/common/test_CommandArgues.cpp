/*
 * Checks how CommandArgues splits a command line into options and plain parameters, and how its
 * typed check methods validate option values. The tests parse through one helper with a shared
 * option table, then query the object. Refusals go through complaintOf, which verifies the
 * exception's origin and returns its message for comparison. Since parse replaces earlier results,
 * one object can serve several command lines in turn.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "CommandArgues.h"
#include "CommonException.h"
#include "TempDir.h"

using velto::common::CommandArgues;
using velto::common::CommonException;

namespace {

// The number tells how many values follow the option: 1 takes the next argument, 0 is a bare flag.
// The 2 of "-odd" is there to be refused as a flags error.
const std::map<std::string, int> DECLARED = {
    {"-wsport", 1}, {"-httpport", 1}, {"-mvlog", 0}, {"-h", 0}, {"-odd", 2}};

// argv is taken by value so that a program name can be put in front, where parse expects it and
// does not report it as a parameter.
void parse(CommandArgues& args, std::vector<const char*> argv) {
    argv.insert(argv.begin(), "prog");
    args.parse(static_cast<int>(argv.size()), argv.data(), DECLARED);
}

// Only CommonException is caught; another type escapes and fails the test. When nothing is thrown,
// the failure is recorded and "" is returned.
std::string complaintOf(const std::function<void()>& call, const std::string& function) {
    try {
        call();
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getCode(), CommonException::WARN_GENERAL);
        EXPECT_EQ(e.getFilename(), "src/CommandArgues");
        EXPECT_EQ(e.getFunctionName(), function);
        return e.getMessage();
    }
    ADD_FAILURE() << function << " did not raise";
    return "";
}

TEST(CommandArgues, AcceptedCommandLines) {
    // An option with a value takes the next argument even if that is itself a declared option, so
    // "-wsport" "-h" stores "-h". Undeclared names, including "-H" in the wrong case, become
    // parameters.
    struct Case {
        std::vector<const char*> argv;
        std::map<std::string, std::string> options;
        std::vector<std::string> parameters;
    } cases[] = {
        {{}, {}, {}},
        {{"-wsport", "8080", "-mvlog"}, {{"-wsport", "8080"}, {"-mvlog", ""}}, {}},
        {{"-wsport", "-h"}, {{"-wsport", "-h"}}, {}},
        {{"-x", "-", "", "plain", "-H"}, {}, {"-x", "-", "", "plain", "-H"}},
        {{"a", "-h", "b"}, {{"-h", ""}}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        CommandArgues args;
        parse(args, c.argv);
        EXPECT_EQ(args.getParametersRef(), c.parameters);
        for (const auto& option : c.options) {
            EXPECT_TRUE(args.existOptionKey(option.first));
            EXPECT_EQ(args.getOptionValue(option.first), option.second);
        }
        // Also looks for options that should be absent, which the loop above would not notice.
        for (const auto& key : {"-wsport", "-httpport", "-mvlog", "-h"}) {
            EXPECT_EQ(args.existOptionKey(key), c.options.count(key) == 1) << key;
        }
    }
}

TEST(CommandArgues, RefusedCommandLinesLeaveNothing) {
    struct Case {
        std::vector<const char*> argv;
        std::string message;
    } cases[] = {
        {{"-wsport"}, "option '-wsport' invalid!"},
        {{"p", "-h", "-h"}, "option '-h' repeated!"},
        {{"-wsport", "1", "-wsport", "2"}, "option '-wsport' repeated!"},
        {{"-mvlog", "-odd"}, "option '-odd' flags error!"},
    };
    for (const Case& c : cases) {
        CommandArgues args;
        // Leaves a parameter and a flag behind, so the checks below prove that a refused parse
        // clears old results as well as the part it had already accepted, such as "p" and the
        // first "-h".
        parse(args, {"stale", "-mvlog"});
        EXPECT_EQ(complaintOf([&] { parse(args, c.argv); }, "parse"), c.message);
        EXPECT_TRUE(args.getParametersRef().empty());
        EXPECT_FALSE(args.existOptionKey("-mvlog"));
        EXPECT_FALSE(args.existOptionKey("-h"));
    }
    CommandArgues args;
    EXPECT_EQ(complaintOf([&] { args.getOptionValue("-wsport"); }, "getOptionValue"),
              "optionKey [-wsport] not exist!");
    parse(args, {"x", "-h"});
    args.reset();
    EXPECT_TRUE(args.getParametersRef().empty());
    EXPECT_FALSE(args.existOptionKey("-h"));
}

TEST(CommandArgues, CheckInteger) {
    // Parsing is lenient as with std::stoi: " 8080x" gives 8080, skipping the leading space and
    // ignoring the trailing letter. Both range limits are inclusive, hence 1 and 65535 pass while
    // 0 and 65536 do not.
    struct Case {
        const char* value;
        bool ok;
        int out;
        std::string message;
    } cases[] = {
        {"1", true, 1, ""},
        {"65535", true, 65535, ""},
        {" 8080x", true, 8080, ""},
        {"+7", true, 7, ""},
        {"0", false, 0, "The websocket port[0] illegal!"},
        {"65536", false, 65536, "The websocket port[65536] illegal!"},
        {"-5", false, -5, "The websocket port[-5] illegal!"},
    };
    for (const Case& c : cases) {
        CommandArgues args;
        parse(args, {"-wsport", c.value});
        int out = 0;
        if (c.ok) {
            args.checkInteger("-wsport", "websocket port", 7681, 1, 65535, out);
        } else {
            EXPECT_EQ(complaintOf([&] { args.checkInteger("-wsport", "websocket port", 7681, 1, 65535, out); },
                                  "checkInteger"),
                      c.message);
        }
        // out is compared for refused values too, since checkInteger stores the number before
        // raising: "65536" leaves 65536 there.
        EXPECT_EQ(out, c.out) << c.value;
    }
    CommandArgues args;
    parse(args, {"-wsport", "port"});
    int out = 0;
    args.checkInteger("-httpport", "http port", 7682, 1, 65535, out);
    EXPECT_EQ(out, 7682);
    // Text without a number raises the standard exception, not a CommonException, so complaintOf
    // cannot be used here.
    EXPECT_THROW(args.checkInteger("-wsport", "websocket port", 7681, 1, 65535, out), std::invalid_argument);
    // Too large for a 32-bit int, so conversion fails before the port range is considered.
    parse(args, {"-wsport", "99999999999"});
    EXPECT_THROW(args.checkInteger("-wsport", "websocket port", 7681, 1, 65535, out), std::out_of_range);
}

TEST(CommandArgues, CheckFloatStringDirectoryThreads) {
    CommandArgues args;
    parse(args, {"-wsport", "2.5", "-httpport", "9.75"});
    float f = 0;
    args.checkFloat("-wsport", "ratio", 1.0f, 0.0f, 3.0f, f);
    EXPECT_FLOAT_EQ(f, 2.5f);
    // The value is printed with six decimals, so 9.75 appears as 9.750000.
    EXPECT_EQ(complaintOf([&] { args.checkFloat("-httpport", "ratio", 1.0f, 0.0f, 3.0f, f); }, "checkFloat"),
              "The ratio[9.750000] illegal!");
    args.checkFloat("-mvlog", "ratio", 1.5f, 0.0f, 0.5f, f); // absent: default, unvalidated
    EXPECT_FLOAT_EQ(f, 1.5f);

    std::string s;
    parse(args, {"-wsport", "fast"});
    args.checkString("-wsport", "mode", "slow", {"fast", "slow"}, s);
    EXPECT_EQ(s, "fast");
    // Matching is case-sensitive: "fast" is refused when only "Fast" is allowed.
    EXPECT_EQ(complaintOf([&] { args.checkString("-wsport", "mode", "slow", {"Fast"}, s); }, "checkString"),
              "The mode[fast] illegal!");
    // The option is absent, so the default is taken although "none" is not in the allowed list.
    args.checkString("-httpport", "mode", "none", {"fast"}, s);
    EXPECT_EQ(s, "none");

    TempDir dir;
    dir.write("file", "");
    const std::string file = dir.path("file");
    // The string from dir.path() lives only until this statement ends, so the checks below rely on
    // parse having copied the values.
    parse(args, {"-wsport", dir.path().c_str(), "-httpport", file.c_str()});
    args.checkDirectory("-wsport", "output", "", s);
    EXPECT_EQ(s, dir.path());
    // An existing regular file is refused just like a missing path.
    EXPECT_EQ(complaintOf([&] { args.checkDirectory("-httpport", "output", "", s); }, "checkDirectory"),
              "The specified output[" + file + "] not exist!");
    // A default directory is passed on without checking that it exists.
    args.checkDirectory("-mvlog", "output", "/no/such/default", s);
    EXPECT_EQ(s, "/no/such/default");
    parse(args, {"-wsport", ""});
    EXPECT_EQ(complaintOf([&] { args.checkDirectory("-wsport", "output", "", s); }, "checkDirectory"),
              "The specified output directory is empty!");

    unsigned threads = 0;
    parse(args, {"-wsport", "3"});
    args.checkThreadNum("-wsport", threads);
    EXPECT_EQ(threads, 3u);
    args.checkThreadNum("-httpport", threads);
    // May be 0 when the count is unknown. The default leaves one hardware thread free but never
    // drops below 1: 8 gives 7, while 0, 1 and 2 give 1.
    const unsigned hardware = std::thread::hardware_concurrency();
    EXPECT_EQ(threads, hardware < 2 ? 1u : hardware - 1);
    parse(args, {"-wsport", "0"});
    EXPECT_EQ(complaintOf([&] { args.checkThreadNum("-wsport", threads); }, "checkThreadNum"),
              "Invalid thread number[0] invalid!");
}

} // namespace

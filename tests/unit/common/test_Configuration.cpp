/*
 * Tests how Configurations splits sectioned text into keys and values and hands them to the
 * registered Configuration objects, and how Profile turns such pairs into its two flags. Parsing
 * cases go through parseText, which registers two Recorder objects and returns what reached them,
 * together with any error. Error cases go through failureOf, which checks the origin of the
 * exception and returns its file name and message as one string. The file test joins both halves:
 * real files are parsed into a real Profile.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "CommonException.h"
#include "Configuration.h"
#include "Profile.h"
#include "TempDir.h"

using velto::common::CommonException;
using velto::common::Configuration;
using velto::common::Configurations;
using velto::marvolin::Profile;

namespace {

// Records every item handed over, in order.
class Recorder : public Configuration {
public:
    explicit Recorder(std::string name) : name(std::move(name)) {}
    std::string getConfigurationName() const override { return name; }
    std::string toString() const override { return "<" + name + ">"; }
    void configure(const std::string& key, const std::string& value) override {
        // The "=" is the recorder's own joint, whatever assignment character the parser uses. A
        // key without a value is therefore recorded with a trailing "=".
        items.push_back(key + "=" + value);
    }
    std::string name;
    std::vector<std::string> items;
};

// Runs the call and gives back "file name: message" of the CommonException it raises, after
// checking code, function and a nonzero line. If nothing is raised, the test is marked failed and
// the empty result also breaks the caller's comparison. Exceptions of other types pass through.
std::string failureOf(const std::function<void()>& call, const std::string& function) {
    try {
        call();
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_EQ(e.getFunctionName(), function);
        EXPECT_GT(e.getLineNo(), 0u);
        return e.getFilename() + ": " + e.getMessage();
    }
    ADD_FAILURE() << function << " did not raise";
    return "";
}

// Holds what each recorder received, in order of arrival, and the error text, which stays empty
// when parsing succeeds.
struct Parsed {
    std::vector<std::string> global, alpha;
    std::string error;
};

// Builds a new registry for each text, so cases cannot affect one another. The recorder with the
// empty name receives the global section. The items are copied after the catch, so a failed parse
// also shows what had been delivered before the error.
Parsed parseText(const std::string& text) {
    Configurations configurations;
    auto global = std::make_shared<Recorder>("");
    auto alpha = std::make_shared<Recorder>("Alpha");
    configurations.registerConfiguration(global);
    configurations.registerConfiguration(alpha);
    std::istringstream input(text);
    Parsed parsed;
    try {
        configurations.parse(input);
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getFilename(), "src/Configuration");
        EXPECT_EQ(e.getFunctionName(), "_readSectionItems");
        parsed.error = e.getMessage();
    }
    parsed.global = global->items;
    parsed.alpha = alpha->items;
    return parsed;
}

// A section is collected whole and then delivered in key order. An error inside it, or in the
// header that follows it, therefore leaves its items undelivered: "x: 1" before the broken header
// never arrives. A key may not repeat within one section, but a second [Alpha] section may use it
// again. The first ":" splits key from value, "#" cuts the line even without a blank before it,
// and blank and comment lines count in the reported line number.
TEST(Configurations, ParsesSections) {
    // "k:" plus these 1021 characters makes a line of 1023, the longest one accepted. One more
    // character gives 1024 and the error, with or without a line feed at the end.
    const std::string line1023(1023 - 2, 'v');
    struct Case {
        std::string text;
        std::vector<std::string> global, alpha;
        std::string error;
    } cases[] = {
        {"[Alpha]\nDebug : 1\nMarvolinLog:0 # off\n", {}, {"Debug=1", "MarvolinLog=0"}, ""},
        {"[alpha]\nb: 2\na: 1\n", {}, {"a=1", "b=2"}, ""},                      // ascending key order
        {"top: 1\n[ALPHA]\nx: 2\n", {"top=1"}, {"x=2"}, ""},                     // before the first header
        {"[ Alpha ]\nx\n:v\n", {}, {"=v", "x="}, ""},                           // no assignment, empty key
        {"[Al pha]\nx: 1\n", {}, {}, ""},                                        // blanks inside stay
        {"[]\ng: 1\n", {"g=1"}, {}, ""},                                         // empty name: the global section
        {"[Alpha] # note\nv: a#b\nw: # none\n", {}, {"v=a", "w="}, ""},
        {"\r\n  # comment\n\n[Alpha]\r\nk: a: b\r\n", {}, {"k=a: b"}, ""},
        {"[Alpha]\nx: 1\n[Other]\nx: 1\ny: 2\n[Alpha]\nx: 2\n", {}, {"x=1", "x=2"}, ""},
        {"[Alpha]\nlast: kept", {}, {"last=kept"}, ""},                          // no line feed at the end
        {"[Alpha]\nx: 1\n[Alpha]", {}, {"x=1"}, ""},
        {"", {}, {}, ""},
        {"[Alpha]\nk:" + line1023 + "\n", {}, {"k=" + line1023}, ""},
        {"[Alpha]\nk:" + line1023 + "v\n", {}, {}, "The 2 line too long(>1024)!"},
        {"[Alpha]\nk:" + line1023 + "v", {}, {}, "The 2 line too long(>1024)!"},
        {"[Alpha]\nx: 1\nx: 2\n", {}, {}, "The 3 line [x] repeatedly!"},
        {"[Other]\n\n#c\nx: 1\nx: 2\n", {}, {}, "The 5 line [x] repeatedly!"},  // unregistered sections are checked too
        {"[Alpha]\nx: 1\n[[broken # c\n", {}, {}, "The 3 line [[[broken] incorrect format!"},
        {"[\n", {}, {}, "The 1 line [[] incorrect format!"},
    };
    // The failure text shows just the start of the input, which keeps the long-line cases
    // readable.
    for (const Case& c : cases) {
        const Parsed parsed = parseText(c.text);
        EXPECT_EQ(parsed.error, c.error) << c.text.substr(0, 60);
        EXPECT_EQ(parsed.global, c.global) << c.text.substr(0, 60);
        EXPECT_EQ(parsed.alpha, c.alpha) << c.text.substr(0, 60);
    }
}

TEST(Configurations, CustomCharactersAndStreamErrors) {
    Configurations configurations('=', ';');
    auto alpha = std::make_shared<Recorder>("alpha");
    configurations.registerConfiguration(alpha);
    // With "=" and ";" in force, ":" and "#" are ordinary characters. The second line then has no
    // assignment, so all of it becomes a key with an empty value.
    std::istringstream input("[alpha]\na = 1 ; c\nb: 2 # kept\n");
    configurations.parse(input);
    EXPECT_EQ(alpha->items, (std::vector<std::string>{"a=1", "b: 2 # kept="}));

    std::istringstream bad("[alpha]\nx=1\n");
    // A broken stream must raise an error and not pass for the normal end of input.
    bad.setstate(std::ios::badbit);
    EXPECT_EQ(failureOf([&] { configurations.parse(bad); }, "_readSectionItems"),
              "src/Configuration: Read configure input stream error!");
}

TEST(Configurations, Registry) {
    Configurations configurations;
    EXPECT_EQ(configurations.toString(), "");
    auto b = std::make_shared<Recorder>("Beta");
    auto a = std::make_shared<Recorder>("alpha");
    configurations.registerConfiguration(b);
    configurations.registerConfiguration(a);
    // Entries are ordered by lower-cased name. By raw characters "Beta" would come first, since
    // capitals sort before small letters in ASCII.
    EXPECT_EQ(configurations.toString(), "<alpha>\n<Beta>\n");
    EXPECT_EQ(configurations.getConfiguration("beta"), b);
    // Registration folds the name to lower case but the lookup does not fold its argument, so
    // callers must pass it in lower case.
    EXPECT_FALSE(configurations.getConfiguration("Beta"));
    EXPECT_EQ(failureOf([&] { configurations.registerConfiguration(std::make_shared<Recorder>("BETA")); },
                        "registerConfiguration"),
              "src/Configuration: The configuration [beta] is already exists!");
    EXPECT_EQ(failureOf([&] { configurations.registerConfiguration(nullptr); }, "registerConfiguration"),
              "src/Configuration: The configuration is NULL!");
    // The refused duplicate must not have replaced the first registration.
    EXPECT_EQ(configurations.getConfiguration("beta"), b);
    configurations.clear();
    EXPECT_FALSE(configurations.getConfiguration("beta"));
    // Only the local pointer is left, so clear() has given up the registry's share of the object.
    EXPECT_EQ(b.use_count(), 1);
}

// The three mark bytes have to be skipped, or the first line would not be read as a header. The
// two-byte and the empty file are shorter than the mark. The files are parsed one after another
// into the same Profile, and a file changes only the settings it names: Debug stays true after
// plain.cfg.
TEST(Configurations, FilesWithAndWithoutByteOrderMark) {
    TempDir dir;
    dir.write("bom.cfg", "\xEF\xBB\xBF[Profile]\nDebug: 1\nMarvolinLog: true");
    dir.write("plain.cfg", "[profile]\r\nmarvolinlog : FALSE # comment\r\n");
    dir.write("short.cfg", "a\n");
    dir.write("empty.cfg", "");

    Configurations configurations;
    auto profile = std::make_shared<Profile>();
    configurations.registerConfiguration(profile);
    configurations.parse(dir.path("bom.cfg"));
    EXPECT_TRUE(profile->isDebug());
    EXPECT_TRUE(profile->isMarvolinLog()); // the last line has no line feed and is still read
    configurations.parse(dir.path("plain.cfg"));
    EXPECT_FALSE(profile->isMarvolinLog());
    EXPECT_TRUE(profile->isDebug());
    configurations.parse(dir.path("short.cfg"));
    configurations.parse(dir.path("empty.cfg"));
    // The registry adds a line feed after each object's text, which already ends with one, hence
    // the empty line.
    EXPECT_EQ(configurations.toString(), "[Profile]\nMarvolinLog: false\nDebug: true\n\n");

    const std::string missing = dir.path("missing.cfg");
    EXPECT_EQ(failureOf([&] { configurations.parse(missing); }, "parse"),
              "src/Configuration: The config file [" + missing + "] open fail!");

    // A configure failure passes through unchanged; earlier sections stay configured.
    dir.write("badvalue.cfg", "[profile]\nDebug: 0\n[other]\nx: 1\n[Profile]\nMarvolinLog: yes\n");
    // The first section has set Debug to false by the time the third one fails. [other] has no
    // registered object and is passed over. The error carries Profile's file name because it was
    // raised there.
    EXPECT_EQ(failureOf([&] { configurations.parse(dir.path("badvalue.cfg")); }, "configure"),
              "src/Profile: The value [yes] of name'MarvolinLog' invalid!");
    EXPECT_FALSE(profile->isDebug());
}

// Keys and the words true and false match in any case, 1 and 0 work as well, and an error quotes
// the key as it was given. One Profile serves all rows, so each row's expected flags include the
// effect of the rows above it; reordering them breaks the test. A refused key or value leaves both
// flags as they were.
TEST(Profile, Settings) {
    Profile profile;
    EXPECT_EQ(profile.getConfigurationName(), "Profile");
    EXPECT_EQ(profile.toString(), "[Profile]\nMarvolinLog: false\nDebug: false\n");
    struct Case {
        std::string key, value;
        bool marvolinLog, debug;
        std::string error;
    } cases[] = {
        {"debug", "TRUE", false, true, ""},
        {"MarvolinLog", "1", true, true, ""},
        {"MARVOLINLOG", "False", false, true, ""},
        {"Debug", "0", false, false, ""},
        {"MarvolinLog", "yes", false, false, "The value [yes] of name'MarvolinLog' invalid!"},
        {"debug", "", false, false, "The value [] of name'debug' invalid!"},
        {"Verbose", "1", false, false, "The 'Verbose' unknown!"},
    };
    for (const Case& c : cases) {
        if (c.error.empty()) {
            profile.configure(c.key, c.value);
        } else {
            EXPECT_EQ(failureOf([&] { profile.configure(c.key, c.value); }, "configure"), "src/Profile: " + c.error);
        }
        EXPECT_EQ(profile.isMarvolinLog(), c.marvolinLog) << c.key;
        EXPECT_EQ(profile.isDebug(), c.debug) << c.key;
    }
    profile.configure("Debug", "true");
    EXPECT_EQ(profile.toString(), "[Profile]\nMarvolinLog: false\nDebug: true\n");
}

} // namespace

// The user signature file: parsing (with hostile and broken lines), where the file is
// looked for, its size limit, and found files through the index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "carve/file_list.h"
#include "carve/file_sig.h"
#include "logcapture.h"

namespace {

// A copy of one signature that outlives the global list. The bytes are kept in a string with its
// own length, since a signature may contain zeros.
struct Parsed {
    std::string extension;
    uint32_t offset;
    std::string bytes;
    bool operator==(const Parsed &o) const {
        return extension == o.extension && offset == o.offset && bytes == o.bytes;
    }
};

std::ostream &operator<<(std::ostream &os, const Parsed &p) {
    os << "{" << p.extension << ", " << p.offset << ", ";
    // Going through unsigned char keeps bytes such as 0xff from printing as negative numbers. The
    // offset is written before the switch to hexadecimal, and the stream is set back to decimal at
    // the end.
    for (unsigned char c : p.bytes)
        os << std::hex << static_cast<int>(c) << " ";
    return os << std::dec << "}";
}

// The signatures read, in file order.
std::vector<Parsed> read_back() {
    std::vector<Parsed> out;
    // The parser puts the newest signature at the head of the list, so inserting at the front
    // restores file order.
    for (const signature_t *s = signatures; s != nullptr; s = s->next)
        out.insert(out.begin(), Parsed{s->extension, s->offset,
                                       std::string(reinterpret_cast<const char *>(s->sig), s->sig_size)});
    return out;
}

// Signatures, registrations, environment and working directory are shared by the whole process.
// The fixture starts each test with no signatures, none of the three home variables and an empty
// folder to work in, then puts the environment and directory back.
class UserSignatureFile : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : {"USERPROFILE", "HOMEPATH", "HOME"}) {
            const char *v = getenv(name);
            // The "\x01" marks a variable that was not set, so that TearDown can tell it from one
            // set to an empty string.
            env_.emplace_back(name, v ? std::string(v) : std::string("\x01"));
            unsetenv(name);
        }
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        free_signatures();
    }
    void TearDown() override {
        // Registrations point to stat_ or to a test's own stats, so they are dropped before the
        // fixture goes away.
        free_header_check();
        free_signatures();
        std::filesystem::current_path(old_cwd_);
        for (const auto &e : env_) {
            if (e.second == "\x01")
                unsetenv(e.first.c_str());
            else
                setenv(e.first.c_str(), e.second.c_str(), 1);
        }
    }
    std::vector<Parsed> parse(const std::string &text) {
        // Parsing adds to the global list, so the result also contains what earlier calls read
        // unless free_signatures ran in between.
        signature_parse(text.c_str(), &stat_);
        return read_back();
    }
    EngineTempDir dir_;
    file_stat_t stat_{0, 0, &file_hint_sig};
    std::vector<std::pair<std::string, std::string>> env_;
    std::filesystem::path old_cwd_;
};

// Covers the accepted syntax: decimal and hexadecimal offsets, commas or blanks between items,
// CRLF ends, a string that spans lines and a last line without a newline. An unknown escape such
// as \q yields the character itself.
TEST_F(UserSignatureFile, ItemsEscapesAndOffsets) {
    LogCapture log;
    const auto got = parse("doc 0x200 \"Document\",'\\0'\n"
                           "raw 16 0x4D5a 0Xff, 'A' '\\n'\r\n"
                           "esc 0 \"\\b\\n\\r\\t\\\"\\\\\\q\"\n"
                           "# a comment \"with quotes\n"
                           "span 3 \"a\nb\"\n"
                           "none 12\n"
                           "last 0 'z'");
    // The length 9 keeps the zero after "Document", which a plain literal would lose. The bytes
    // 0x4D5a read as "MZ".
    const std::vector<Parsed> want = {
        {"doc", 512, std::string("Document\0", 9)},
        {"raw", 16, "MZ\xff" "A\n"},
        {"esc", 0, "\b\n\r\t\"\\q"},
        {"span", 3, "a\nb"},
        {"last", 0, "z"},
    };
    EXPECT_EQ(got, want);
    const std::string text = log.text();
    EXPECT_NE(text.find("register a signature for doc\n"), std::string::npos);
    // A line with an offset but no items is dropped silently, and reading goes on to the next
    // line.
    EXPECT_EQ(text.find("register a signature for none"), std::string::npos);
    EXPECT_EQ(text.find("Can't parse"), std::string::npos);
    // Every signature reached the registration list with its bytes.
    unsigned int registered = 0;
    struct mv_list_head *pos;
    mv_list_for_each(pos, &file_check_plist) {
        const file_check_t *fc = mv_list_entry(pos, file_check_t, list);
        EXPECT_EQ(fc->header_check, header_check_sig);
        EXPECT_EQ(fc->file_stat, &stat_);
        registered++;
    }
    EXPECT_EQ(registered, 5u);
}

// The first syntax error stops the parser: signatures from finished lines stay, the line in
// progress is dropped and later lines are not read. The message shows the text from the point of
// failure, so 0xabc consumes "ab" and reports from "c".
TEST_F(UserSignatureFile, BrokenLinesEndTheReading) {
    struct Case {
        const char *text;
        std::vector<std::string> extensions; // signatures kept
        const char *message;                 // rest of the text shown, or nullptr
    } cases[] = {
        // An empty line: the next line's first letter stands where an item must start.
        {"a 0 'x'\n\nb 0 'y'\n", {"a"}, "b 0 'y'\n"},
        // An odd hexadecimal digit left over.
        {"a 0 0xabc\nb 0 'y'\n", {}, "c\nb 0 'y'\n"},
        // A comment indented by a space is not a comment.
        {"a 0 'x'\n # note\nb 0 'y'\n", {"a"}, "# note\nb 0 'y'\n"},
        // "0" without "x", a bare word, a single quote left open.
        {"a 0 0 'x'\n", {}, "0 'x'\n"},
        {"a 0 'x' junk\n", {}, "junk\n"},
        {"a 0 'xy'\nb 0 'y'\n", {}, "y'\nb 0 'y'\n"},
        // The text ends inside a string, after an opening quote, after an escape, or
        // before any white space: reading ends without a message.
        {"a 0 'x'\nb 0 \"open", {"a"}, nullptr},
        {"a 0 'x'\nb 0 '", {"a"}, nullptr},
        {"a 0 'x'\nb 0 \"\\", {"a"}, nullptr},
        {"a 0 'x'\nlonely", {"a"}, nullptr},
    };
    for (const Case &c : cases) {
        LogCapture log;
        // Both lists are global, so leftovers of the previous case would count as results of this
        // one.
        free_header_check();
        free_signatures();
        std::vector<std::string> got;
        for (const Parsed &p : parse(c.text))
            got.push_back(p.extension);
        EXPECT_EQ(got, c.extensions) << c.text;
        const std::string text = log.text();
        if (c.message != nullptr) {
            EXPECT_NE(text.find(std::string("Can't parse signature: ") + c.message), std::string::npos)
                << c.text << "\nlog: " << text;
        } else {
            EXPECT_EQ(text.find("Can't parse"), std::string::npos) << c.text;
        }
    }
}

// The limit applies to the signature's end: 65532 + 4 = 65536 still fits, 65533 + 4 does not. Cut
// to 32 bits, 0x100000000 would become 0 and 0x100000001 would become 1.
TEST_F(UserSignatureFile, HostileExtensionsAndFarOffsets) {
    LogCapture log;
    // An extension is any text without white space.  A signature must end within the
    // 65536 bytes a header check sees; offsets too large for 32 bits do not wrap onto
    // small ones.
    const auto got = parse("../../etc/x 0 'a'\nedge 65532 \"ABCD\"\nfar 65533 \"ABCD\"\n"
                           "big 0x100000000 'b'\nhuge 99999999999 'c'\nwrap 0x100000001 'd'\n");
    ASSERT_EQ(got.size(), 2u);
    // The parser keeps the extension exactly as written, path separators included.
    EXPECT_EQ(got[0].extension, "../../etc/x");
    EXPECT_EQ(got[1].extension, "edge");
    const std::string text = log.text();
    for (const char *ext : {"far", "big", "huge", "wrap"})
        EXPECT_NE(text.find(std::string("Signature for ") + ext +
                            " lies beyond the first 65536 bytes of a file, ignored\n"),
                  std::string::npos)
            << ext;

    // The block is filled with 'd' so that the "wrap" signature would match at offset 1 if its
    // offset had wrapped.
    std::vector<unsigned char> block(65536, 'd');
    file_recovery_t current{}, fresh{};
    EXPECT_EQ(header_check_sig(block.data(), 65536, 0, &current, &fresh), 0);
    std::memcpy(block.data() + 65532, "ABCD", 4);
    ASSERT_EQ(header_check_sig(block.data(), 65536, 0, &current, &fresh), 1);
    EXPECT_STREQ(fresh.extension, "edge");
    // Fewer bytes than the signature needs: never compared.
    EXPECT_EQ(header_check_sig(block.data(), 65535, 0, &current, &fresh), 0);
}

// Both signatures match the same bytes. The list is searched from its head, where the later line
// stands, so "two" is reported.
TEST_F(UserSignatureFile, NewestLineWins) {
    parse("one 4 \"SAME\"\ntwo 4 \"SAME\"\n");
    std::vector<unsigned char> block(65536, 0);
    std::memcpy(block.data() + 4, "SAME", 4);
    file_recovery_t current{}, fresh{};
    // Set beforehand to show that a match leaves the block size in place. The checks below show
    // that a user signature brings no data or file check of its own.
    fresh.blocksize = 512;
    ASSERT_EQ(header_check_sig(block.data(), 65536, 0, &current, &fresh), 1);
    EXPECT_STREQ(fresh.extension, "two");
    EXPECT_EQ(fresh.blocksize, 512u);
    EXPECT_EQ(fresh.data_check, nullptr);
    EXPECT_EQ(fresh.file_check, nullptr);
}

TEST_F(UserSignatureFile, WhereTheFileIsLookedFor) {
    struct Case {
        // A null pointer means that the variable is unset for the case.
        const char *userprofile, *homepath, *home; // relative to the test folder
        const char *file;                         // where the file lies
        bool found;
    } cases[] = {
        {"profile", nullptr, nullptr, "profile/quarnelo.sig", true},
        {nullptr, "hp", nullptr, "hp/quarnelo.sig", true},
        // USERPROFILE set but the file is not there: HOMEPATH is not tried...
        {"profile", "hp", nullptr, "hp/quarnelo.sig", false},
        // ...the working directory's file is.
        {"profile", "hp", nullptr, "quarnelo.sig", true},
        {nullptr, nullptr, "home", "home/.quarnelo.sig", true},
        {nullptr, nullptr, "home", "home/quarnelo.sig", false},
        {nullptr, nullptr, nullptr, "quarnelo.sig", true},
    };
    for (const Case &c : cases) {
        LogCapture log;
        free_header_check();
        free_signatures();
        for (const char *d : {"profile", "hp", "home"})
            std::filesystem::create_directories(dir_.path(d));
        auto set = [&](const char *name, const char *rel) {
            if (rel)
                setenv(name, dir_.path(rel).c_str(), 1);
            else
                unsetenv(name);
        };
        set("USERPROFILE", c.userprofile);
        set("HOMEPATH", c.homepath);
        set("HOME", c.home);
        EngineTempDir::write(dir_.path(c.file), "found 0 \"FOUND\"\n");
        // Looks for the file, reads it and registers its signatures in one call.
        register_header_check_sig(&stat_);
        EXPECT_EQ(read_back().size(), c.found ? 1u : 0u) << c.file;
        if (c.found) {
            EXPECT_NE(log.text().find("Open signature file "), std::string::npos) << c.file;
        }
        // A file left behind could satisfy a later case: quarnelo.sig in the working directory
        // would spoil the one that expects home/quarnelo.sig to be ignored.
        std::filesystem::remove(dir_.path(c.file));
    }
}

// The limit is inclusive: 100 * 1024 * 1024 = 104857600 bytes are read, one byte more is refused.
TEST_F(UserSignatureFile, SizeLimitOf100MiB) {
    for (const auto &[size, read] : {std::pair<off_t, bool>{104857600, true}, {104857601, false}}) {
        free_header_check();
        free_signatures();
        const std::string path = dir_.path("quarnelo.sig");
        EngineTempDir::write(path, "big 0 \"BIG\"\n");
        // Growing the file with truncate pads it with zeros behind the single line, without
        // writing out 100 MiB.
        ASSERT_EQ(truncate(path.c_str(), size), 0);
        register_header_check_sig(&stat_);
        EXPECT_EQ(read_back().size(), read ? 1u : 0u) << size;
    }
}

TEST_F(UserSignatureFile, FoundThroughTheIndexBetweenFiller) {
    // The file must exist before init_file_stats, which registers the enabled formats and so reads
    // it.
    EngineTempDir::write(dir_.path("quarnelo.sig"), "# mine\nmine 0x10 \"MYFORMAT\" 0x00ff\n");
    file_enable_t rows[] = {{&file_hint_sig, 1}, {nullptr, 0}};
    file_stat_t *stats = init_file_stats(rows);
    std::vector<unsigned char> block(65536, 0x55);
    // The signature is 8 letters plus 0x00 and 0xff, 10 bytes at offsets 16 to 25. The explicit
    // length carries the copy past the zero.
    std::memcpy(block.data() + 16, "MYFORMAT\x00\xff", 10);
    file_recovery_t current{}, fresh{};
    file_check_t *hit = header_check_lookup(block.data(), 65536, 0, &current, &fresh);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->file_stat, &stats[0]);
    EXPECT_STREQ(fresh.extension, "mine");
    // Byte 25 is the signature's last, so this shows that the bytes after the embedded zero are
    // compared too.
    block[25] = 0xfe;
    EXPECT_EQ(header_check_lookup(block.data(), 65536, 0, &current, &fresh), nullptr);
    free(stats);
}

} // namespace

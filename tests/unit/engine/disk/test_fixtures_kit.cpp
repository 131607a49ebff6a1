// The test kit's fixture helpers: SHA-256 against published vectors, and private copies
// of the fixture images that keep the bytes, keep holes, and notice a change.
#include <fstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures.h"

// Checks the helpers that other tests rely on to work with fixture images without altering them.
// The digest is first compared with known results, because the copy test then uses it to compare
// an image with its copy and to notice a change. The last test covers a fixture that does not
// exist.
TEST(FixturesKit, Sha256MatchesPublishedVectors) {
    // The strings carry their own length, which is what gets hashed. A million bytes are exactly
    // 15625 blocks of 64, so that case has its padding in a block of its own.
    struct { std::string in; const char *hex; } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits in the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sha256_hex(c.in.data(), c.in.size()), c.hex) << c.in.size() << " bytes";
}

TEST(FixturesKit, CopyKeepsBytesAndHolesAndSeesChanges) {
    std::string orig = fixture_path("mbr.img");
    ASSERT_FALSE(orig.empty()) << "mbr.img missing in VTMV_FIXTURES=" << fixtures_dir();
    // Declared outside the block because it is needed after the copy has been destroyed.
    std::string dir;
    {
        FixtureCopy copy("mbr.img");
        ASSERT_TRUE(copy.ok()) << copy.error();
        EXPECT_NE(copy.path(), orig);
        EXPECT_EQ(copy.sha256_at_copy(), sha256_file(orig));
        EXPECT_TRUE(copy.unchanged());
        struct stat a {}, b {};
        ASSERT_EQ(stat(orig.c_str(), &a), 0);
        ASSERT_EQ(stat(copy.path().c_str(), &b), 0);
        EXPECT_EQ(a.st_size, b.st_size);
        // st_blocks counts units of 512 bytes. A file of 1 MiB would have to occupy less than 256
        // KiB to pass.
        EXPECT_LT(b.st_blocks * 512, b.st_size / 4) << "the copy filled in the holes";

        {
            // Opening for both input and output keeps the existing contents. The inner block
            // closes the stream, so the byte has reached the file before it is hashed again.
            std::fstream f(copy.path(), std::ios::in | std::ios::out | std::ios::binary);
            // Overwrites the last byte instead of appending one, so the size stays the same and
            // the change shows in the contents alone.
            f.seekp(a.st_size - 1);
            f.put('\x01');   // the last byte, in a hole
        }
        EXPECT_FALSE(copy.unchanged());
        EXPECT_EQ(sha256_file(orig), copy.sha256_at_copy()) << "the shared image changed";
        dir = copy.path().substr(0, copy.path().rfind('/'));
    }
    struct stat gone {};
    // The copy went out of scope above, and its directory must have gone with it, so stat has to
    // fail.
    EXPECT_NE(stat(dir.c_str(), &gone), 0) << dir << " was not removed";
}

TEST(FixturesKit, MissingFixtureIsReported) {
    EXPECT_EQ(fixture_path("no-such-image.img"), "");
    FixtureCopy copy("no-such-image.img");
    EXPECT_FALSE(copy.ok());
    EXPECT_NE(copy.error().find("no-such-image.img"), std::string::npos) << copy.error();
    // An unreadable file gives an empty string, which cannot be mistaken for the digest of an
    // empty file.
    EXPECT_EQ(sha256_file("/nonexistent/file"), "");
}

// Tar archives made by the real tar tool (GNU and POSIX headers), and the other archive
// units: xar, xz (made by the real xz tool), RPM and StuffIt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carve/file_list.h"
#include "formats/file_rpm.h"
#include "formats/file_tar.h"
#include "formats/file_xar.h"
#include "formats/file_xz.h"
#include "logcapture.h"
#include "recognizer_kit.h"

namespace {

// An index over the archive formats only.
class ArchiveFormats : public ::testing::Test {
protected:
    // Looks up the bytes from offset on as if a file described by current were being carved.
    // Returns the format that accepts them or null, and fresh receives what the header check sets.
    const file_hint_t *found(const std::string &bytes, size_t offset, const file_recovery_t &current,
                             file_recovery_t &fresh) {
        return index_.header(bytes, offset, fresh, &current, 0xAA);
    }
    // Runs the commands in a temporary directory that already holds a.bin (1000 random bytes) and
    // b.bin (3000), and returns the contents of the file named by result.
    static std::string make(const std::string &commands, const std::string &result) {
        EngineTempDir dir;
        const std::string cmd = "cd '" + dir.path() + "' && head -c 1000 /dev/urandom > a.bin && " +
                                "head -c 3000 /dev/urandom > b.bin && " + commands + " 2>/dev/null";
        // A missing tool or a failed command gives an empty string, so each caller asserts on the
        // size before using the bytes.
        if (std::system(cmd.c_str()) != 0)
            return std::string();
        return EngineTempDir::read(dir.path(result));
    }

    // Must stay declared before the two pointers below: members are initialised in declaration
    // order, and both are looked up in this index.
    RecognizerIndex index_{&file_hint_tar, &file_hint_xar, &file_hint_xz, &file_hint_rpm, &file_hint_stuffit};
    // Put into a record's file_stat, these pointers make it look like a file of that format is
    // being carved.
    file_stat_t *tar_stat_ = index_.stat(&file_hint_tar);
    file_stat_t *xz_stat_ = index_.stat(&file_hint_xz);
};

TEST_F(ArchiveFormats, TarHeadersOfGnuAndPosixArchives) {
    struct Case {
        const char *what, *command, *magic;
    } cases[] = {
        {"gnu", "tar cf x.tar a.bin b.bin", "ustar  "},
        {"ustar", "tar --format=ustar -cf x.tar a.bin b.bin", "ustar"},
        {"posix", "tar --format=posix -cf x.tar a.bin b.bin", "ustar"},
    };
    for (const Case &c : cases) {
        const std::string tar = make(c.command, "x.tar");
        // The members and the end marker need 6144 bytes in the gnu and ustar cases (512 + 1024,
        // 512 + 3072, and 1024 of zeros); tar pads its output to 20 blocks of 512, which is 10240.
        ASSERT_GE(tar.size(), 10240u) << c.what;
        // The terminating NUL is compared too; without it "ustar" would also match the GNU magic,
        // which goes on with two spaces.
        ASSERT_EQ(tar.compare(257, std::strlen(c.magic) + 1, std::string(c.magic) + '\0'), 0) << c.what;
        file_recovery_t none{}, fresh{};
        // Set before the lookup so that the check further down can tell that the header check left
        // it alone.
        fresh.blocksize = 512;
        EXPECT_EQ(found(tar, 0, none, fresh), &file_hint_tar) << c.what;
        EXPECT_STREQ(fresh.extension, "tar");
        EXPECT_EQ(fresh.min_filesize, 512u);
        EXPECT_EQ(fresh.blocksize, 512u);
        EXPECT_EQ(fresh.data_check, nullptr);
        EXPECT_EQ(fresh.file_check, nullptr);

        // Every member header inside the archive: refused while this tar is being carved,
        // accepted while nothing or another format is.
        unsigned int members = 0;
        // Headers start on 512-byte boundaries, so stepping by blocks meets each one. In the gnu
        // archive a.bin has its header at 0 and data up to 1536, where the header of b.bin
        // follows. The scan starts at 512 because the first header was tested above.
        for (size_t pos = 512; pos + 512 <= tar.size(); pos += 512) {
            if (tar.compare(pos + 257, 5, "ustar") != 0)
                continue;
            members++;
            file_recovery_t in_tar{}, in_xz{}, other{};
            in_tar.file_stat = tar_stat_;
            in_xz.file_stat = xz_stat_;
            EXPECT_EQ(found(tar, pos, in_tar, other), nullptr) << c.what << " at " << pos;
            EXPECT_EQ(found(tar, pos, in_xz, other), &file_hint_tar) << c.what << " at " << pos;
            EXPECT_EQ(found(tar, pos, none, other), &file_hint_tar) << c.what << " at " << pos;
        }
        // Keeps the loop from passing without having tested a single inner header.
        EXPECT_GE(members, 1u) << c.what;
    }
}

TEST_F(ArchiveFormats, TarChecksumFirstByte) {
    const std::string tar = make("tar cf x.tar a.bin", "x.tar");
    ASSERT_FALSE(tar.empty());
    // Whitespace and octal digits are accepted as the first byte of the checksum field, and '8' is
    // the first digit refused. '\xA0', a space in Latin-1, does not count as whitespace here.
    struct Case {
        char c;
        bool accepted;
    } cases[] = {{' ', true}, {'\t', true}, {'\n', true}, {'0', true}, {'7', true},
                 {'8', false}, {'a', false}, {'\0', false}, {'\xA0', false}, {'/', false}};
    for (const Case &c : cases) {
        std::string bytes = tar;
        // Only this byte changes and the rest of the checksum stays, so with '7' the stored sum no
        // longer fits the header and the archive is still accepted: the byte's class decides, not
        // the sum.
        bytes[148] = c.c;
        file_recovery_t none{}, fresh{};
        // Going through unsigned char prints '\xA0' as 160 and not as a negative number where char
        // is signed.
        EXPECT_EQ(found(bytes, 0, none, fresh) == &file_hint_tar, c.accepted)
            << static_cast<int>(static_cast<unsigned char>(c.c));
    }
    // The magic must be whole.
    std::string bytes = tar;
    // The magic covers offsets 257 to 261, so this alters its last letter.
    bytes[261] = 'R';
    file_recovery_t none{}, fresh{};
    EXPECT_EQ(found(bytes, 0, none, fresh), nullptr);
}

std::string xar_header(uint16_t size, uint16_t version, uint64_t toc, uint32_t alg) {
    std::string h(64, '\0');
    h.replace(0, 4, "xar!");
    // Writes the low n bytes of v, most significant first: 28 in two bytes becomes 00 1C.
    auto be = [&](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; i++)
            h[at + i] = static_cast<char>((v >> (8 * (n - 1 - i))) & 0xFF);
    };
    be(4, size, 2);
    be(6, version, 2);
    be(8, toc, 8);
    be(16, 4096, 8);
    be(24, alg, 4);
    return h;
}

TEST_F(ArchiveFormats, XarHeaderFields) {
    struct Case {
        // The minimum size is the header size plus toc, 28 + 1000 = 1028. Algorithm 3 is accepted
        // with header sizes 32 and 36 but not with 30 or 34. In the last row the sum would wrap
        // round to 24, and the expected result is held at UINT64_MAX.
        uint16_t size, version;
        uint64_t toc;
        uint32_t alg;
        bool accepted;
        uint64_t min_filesize;
    } cases[] = {
        {28, 1, 1000, 1, true, 1028},       {28, 2, 1000, 1, false, 0},
        {27, 1, 1000, 1, false, 0},         {28, 0, 1000, 0, true, 1028},
        {28, 1, 1000, 2, true, 1028},       {30, 1, 1000, 3, false, 0},
        {32, 1, 1000, 3, true, 1032},       {36, 1, 1000, 3, true, 1036},
        {34, 1, 1000, 3, false, 0},         {28, 1, 1000, 4, false, 0},
        {28, 1, 0x100000000ULL, 1, true, 0x10000001CULL},
        {28, 1, UINT64_MAX - 3, 1, true, UINT64_MAX},
    };
    for (const Case &c : cases) {
        file_recovery_t none{}, fresh{};
        const file_hint_t *hint = found(xar_header(c.size, c.version, c.toc, c.alg), 0, none, fresh);
        EXPECT_EQ(hint == &file_hint_xar, c.accepted) << c.size << "/" << c.version << "/" << c.alg;
        // The zeros in the refused rows are never compared.
        if (c.accepted) {
            EXPECT_STREQ(fresh.extension, "xar");
            EXPECT_EQ(fresh.min_filesize, c.min_filesize);
        }
    }
}

// Builds a 96-byte lead with big-endian fields: the type at 6, the name at 10 and the signature
// type at 78. The string starts out zeroed, which also terminates the name.
std::string rpm_lead(uint16_t type, uint16_t signature_type, const char *name) {
    std::string h(96, '\0');
    const unsigned char magic[] = {0xED, 0xAB, 0xEE, 0xDB, 0x03, 0x00};
    std::memcpy(h.data(), magic, sizeof(magic));
    h[6] = static_cast<char>(type >> 8);
    h[7] = static_cast<char>(type);
    std::memcpy(h.data() + 10, name, std::strlen(name));
    h[78] = static_cast<char>(signature_type >> 8);
    h[79] = static_cast<char>(signature_type);
    return h;
}

TEST_F(ArchiveFormats, RpmLeadAndStuffIt) {
    // Each refused row has one bad field: type 2, signature type 3, or an empty name.
    struct Case {
        uint16_t type, sig;
        const char *name;
        bool accepted;
    } cases[] = {{0, 5, "bash-5.2", true}, {1, 0, "src", true},   {0, 1, "x", true},
                 {2, 5, "bash", false},    {0, 3, "bash", false}, {0, 5, "", false}};
    for (const Case &c : cases) {
        file_recovery_t none{}, fresh{};
        const file_hint_t *hint = found(rpm_lead(c.type, c.sig, c.name), 0, none, fresh);
        EXPECT_EQ(hint == &file_hint_rpm, c.accepted) << c.type << "/" << c.sig << "/" << c.name;
        if (c.accepted) {
            EXPECT_STREQ(fresh.extension, "rpm");
            EXPECT_EQ(fresh.min_filesize, 128u);
            EXPECT_EQ(fresh.file_rename, file_rename_rpm);
        }
    }
    // A version-4 lead is not registered.
    std::string v4 = rpm_lead(0, 5, "bash");
    // Byte 4 is the major version, 3 in the leads accepted above.
    v4[4] = 4;
    file_recovery_t none{}, fresh{};
    EXPECT_EQ(found(v4, 0, none, fresh), nullptr);
    // The rename reopens the file by its recorded name: a found file has none on disk,
    // so the name stays.
    std::strcpy(fresh.filename, ".0/f0000001.rpm");
    file_rename_rpm(&fresh);
    EXPECT_STREQ(fresh.filename, ".0/f0000001.rpm");

    EXPECT_EQ(found(std::string("StuffIt (c)1997"), 0, none, fresh), &file_hint_stuffit);
    EXPECT_STREQ(fresh.extension, "sit");
    EXPECT_EQ(found(std::string("Stuffit"), 0, none, fresh), nullptr);
}

TEST_F(ArchiveFormats, XzStreamEndsAtItsFooter) {
    const std::string xz = make("xz -c b.bin > b.xz", "b.xz");
    ASSERT_GT(xz.size(), 12u);
    // The end of an xz footer is the marker that the file check is expected to look for.
    ASSERT_EQ(xz.compare(xz.size() - 2, 2, "YZ"), 0);
    file_recovery_t none{}, fresh{};
    ASSERT_EQ(found(xz, 0, none, fresh), &file_hint_xz);
    EXPECT_STREQ(fresh.extension, "xz");
    // Fatal, because the rest of the test depends on this check being the one installed.
    ASSERT_EQ(fresh.file_check, file_check_xz);
    // Carved with whatever followed it, up to whole blocks.
    const std::string carved = xz + std::string(512 - xz.size() % 512, 'q') + std::string(1024, 'r');
    // The data check lets everything through; it is the file check that trims the tail afterwards.
    EXPECT_EQ(run_data_check(fresh, carved), carved.size());
    EXPECT_EQ(run_file_check(fresh, carved), xz.size());
    // Cut before its footer: it ends at an earlier "YZ" if the random bytes hold one, and is
    // rejected otherwise.
    const std::string cut = xz.substr(0, xz.size() - 2);
    const size_t earlier = cut.rfind("YZ");
    // About 3000 random bytes hold a given two-byte pair in roughly one run out of twenty, so both
    // outcomes have to be allowed. The size includes the marker, hence the + 2.
    EXPECT_EQ(run_file_check(fresh, cut), earlier == std::string::npos ? 0u : earlier + 2);
}

} // namespace

// Every signature of every format, followed by bytes no real file holds: zeros, 0xFF,
// random bytes and the signature over and over, in buffers cut right after the signature,
// a little later and at whole blocks.  Each header check is called directly, in both
// passes, for an idle search and beside a file of its own format in progress; an accepted
// header then runs its data check, its file check and its rename as the search would.
// Nothing may read outside the bytes given (the sanitizer build reports it), hang, keep
// more bytes than were carved, or name a file outside its folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "recognizer_kit.h"

namespace {

enum class Fill { zeros, ones, random, repeat };

std::vector<unsigned char> make_bytes(const file_check_t *fc, size_t size, Fill fill, uint32_t seed) {
    std::vector<unsigned char> b(size, 0);
    std::mt19937 gen(seed);
    for (size_t i = 0; i < size; i++)
        switch (fill) {
        case Fill::zeros:
            break;
        case Fill::ones:
            b[i] = 0xFF;
            break;
        case Fill::random:
            b[i] = static_cast<unsigned char>(gen());
            break;
        case Fill::repeat:
            b[i] = fc->value[i % fc->length];
            break;
        }
    if (fc->offset + fc->length <= size)
        std::memcpy(b.data() + fc->offset, fc->value, fc->length);
    return b;
}

std::vector<const file_hint_t *> every_format() {
    std::vector<const file_hint_t *> hints;
    for (const file_enable_t *row = list_file_enable; row->file_hint != nullptr; row++)
        hints.push_back(row->file_hint);
    return hints;
}

class HostileHeaders : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vtmv-hostile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // One header check over bytes (exactly their length is given); when it accepts in the
    // main pass, the rest of the file's road.
    void try_header(const file_check_t *fc, const std::vector<unsigned char> &bytes,
                    const file_recovery_t &current, uint32_t blocksize, const std::string &what) {
        for (unsigned int safe = 0; safe < 2; safe++) {
            file_recovery_t fresh{};
            INIT_MV_LIST_HEAD(&fresh.location.list);
            fresh.blocksize = blocksize;
            std::vector<unsigned char> copy(bytes); // the checks must not change the bytes
            const int accepted = fc->header_check(copy.data(), static_cast<unsigned int>(copy.size()),
                                                  safe, &current, &fresh);
            ASSERT_TRUE(copy == bytes) << what << ": the header check changed its bytes";
            if (accepted == 0 || safe == 1)
                continue;
            fresh.file_stat = fc->file_stat;
            follow(fresh, bytes, what);
        }
    }

    // The data check over the header's bytes and 64 KiB more of the same kind, then the file
    // check over what it kept, then the rename of a copy of it.
    void follow(file_recovery_t &fr, const std::vector<unsigned char> &head, const std::string &what) {
        std::string bytes(head.begin(), head.end());
        bytes.resize((bytes.size() + 511) / 512 * 512 + 65536, '\0');
        std::mt19937 gen(7);
        for (size_t i = head.size(); i < bytes.size(); i++)
            bytes[i] = static_cast<char>(head.empty() ? 0 : head[i % head.size()] ^ (gen() & 1));
        const uint64_t reached = run_data_check(fr, bytes);
        if (reached == 0 && fr.data_check != nullptr)
            return;
        const std::string carved = bytes.substr(0, std::min<uint64_t>(reached, bytes.size()));
        const uint64_t kept = run_file_check(fr, carved);
        EXPECT_LE(kept, carved.size()) << what << ": the file check keeps bytes never carved";
        if (kept == 0 || fr.file_rename == nullptr)
            return;
        const std::string path = dir_ + "/f1234567." + (fr.extension ? fr.extension : "bin");
        std::ofstream(path, std::ios::binary).write(carved.data(), static_cast<std::streamsize>(kept));
        std::snprintf(fr.filename, sizeof(fr.filename), "%s", path.c_str());
        fr.file_size = kept;
        fr.file_rename(&fr);
        const std::filesystem::path named(fr.filename);
        EXPECT_EQ(named.parent_path().string(), dir_) << what << ": renamed to " << fr.filename;
        EXPECT_TRUE(std::filesystem::exists(path)) << what << ": the rename touched the found file";
        std::filesystem::remove(path);
    }

    std::string dir_;
};

TEST_F(HostileHeaders, EverySignatureOverBytesNoFileHolds) {
    RecognizerIndex index(every_format());
    const std::vector<const file_check_t *> signatures = index.signatures();
    ASSERT_GT(signatures.size(), 500u);
    uint32_t seed = 1;
    for (const file_check_t *fc : signatures) {
        const size_t end = static_cast<size_t>(fc->offset) + fc->length;
        const std::string name = fc->file_stat->file_hint->extension;
        file_recovery_t idle = index.in_progress(nullptr);
        idle.blocksize = 512;
        file_recovery_t same = index.in_progress(fc->file_stat->file_hint);
        same.blocksize = 512;
        same.extension = fc->file_stat->file_hint->extension;
        same.file_size = 8192;
        same.location.start = 4096;
        std::vector<size_t> sizes = {end, end + 1, end + 3, end + 8, end + 31};
        for (size_t s : {512u, 4096u, 65536u})
            if (s > end + 31)
                sizes.push_back(s);
        for (size_t size : sizes)
            for (Fill fill : {Fill::zeros, Fill::ones, Fill::random, Fill::repeat}) {
                const std::vector<unsigned char> bytes = make_bytes(fc, size, fill, seed++);
                const std::string what = name + " signature at " + std::to_string(fc->offset) + ", " +
                                         std::to_string(size) + " bytes, fill " +
                                         std::to_string(static_cast<int>(fill));
                try_header(fc, bytes, idle, 512, what);
                try_header(fc, bytes, same, 512, what + ", same format in progress");
                if (HasFatalFailure())
                    return;
            }
    }
}

} // namespace

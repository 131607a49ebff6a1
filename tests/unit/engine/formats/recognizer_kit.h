// recognizer_kit.h - driving one format unit the way the search loop does, without a disk:
// the signature index over chosen formats, a header lookup on bytes padded to the 65536
// bytes a header check is given, data checks in 512-byte steps over 1024-byte windows,
// and the file check over a temporary stream.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "carve/filegen.h"

// The index of the given formats, all enabled, for the life of the object.
class RecognizerIndex {
public:
    RecognizerIndex(std::initializer_list<const file_hint_t *> hints) {
        for (const file_hint_t *h : hints)
            rows_.push_back({h, 1});
        rows_.push_back({nullptr, 0});
        stats_ = init_file_stats(rows_.data());
    }
    ~RecognizerIndex() {
        free_header_check();
        free(stats_);
    }
    RecognizerIndex(const RecognizerIndex &) = delete;
    RecognizerIndex &operator=(const RecognizerIndex &) = delete;

    // The statistics record of a format (what a file in progress of that format carries).
    file_stat_t *stat(const file_hint_t *hint) const {
        for (file_stat_t *s = stats_; s->file_hint != nullptr; s++)
            if (s->file_hint == hint)
                return s;
        return nullptr;
    }
    // A file in progress of the given format (or none).
    file_recovery_t in_progress(const file_hint_t *hint) const {
        file_recovery_t fr{};
        INIT_MV_LIST_HEAD(&fr.location.list);
        fr.file_stat = hint ? stat(hint) : nullptr;
        return fr;
    }
    // The format whose header check accepts bytes[offset..] (padded with filler to 65536
    // bytes), or nullptr; fresh receives the new file.
    const file_hint_t *header(const std::string &bytes, size_t offset, file_recovery_t &fresh,
                              const file_recovery_t *current = nullptr, unsigned char filler = 0) const {
        std::vector<unsigned char> block(65536, filler);
        if (offset < bytes.size())
            std::memcpy(block.data(), bytes.data() + offset, std::min(bytes.size() - offset, block.size()));
        file_recovery_t none = in_progress(nullptr);
        if (fresh.blocksize == 0)
            fresh.blocksize = 512;
        file_check_t *hit = header_check_lookup(block.data(), 65536, 0, current ? current : &none, &fresh);
        if (hit == nullptr)
            return nullptr;
        fresh.file_stat = hit->file_stat;
        return hit->file_stat->file_hint;
    }

private:
    std::vector<file_enable_t> rows_;
    file_stat_t *stats_ = nullptr;
};

// Runs fr's data check over bytes from the header block on, 512 bytes a block, with the
// previous block and the current one in a 1024-byte window (zeros before the header) and
// file_size counting the bytes before the current block.  Returns the size reached when
// the check stops (the stopping block included), 0 when it answers DC_ERROR, or the whole
// length (rounded up to blocks) when it never stops or fr has no data check.
inline uint64_t run_data_check(file_recovery_t &fr, const std::string &bytes) {
    const size_t blocks = (bytes.size() + 511) / 512;
    fr.file_size = 0;
    std::vector<unsigned char> window(1024, 0);
    for (size_t k = 0; k < blocks; k++) {
        std::memmove(window.data(), window.data() + 512, 512);
        std::fill(window.begin() + 512, window.end(), 0);
        std::memcpy(window.data() + 512, bytes.data() + k * 512, std::min<size_t>(512, bytes.size() - k * 512));
        const data_check_t res = fr.data_check ? fr.data_check(window.data(), 1024, &fr) : DC_CONTINUE;
        fr.file_size += 512;
        if (res == DC_STOP)
            return fr.file_size;
        if (res == DC_ERROR) {
            fr.file_size = 0;
            return 0;
        }
    }
    return fr.file_size;
}

// Runs fr's file check over a temporary stream holding carved (file_size = its length);
// returns the final file_size (0: rejected).  Without a file check the size stays.
inline uint64_t run_file_check(file_recovery_t &fr, const std::string &carved) {
    FILE *f = tmpfile();
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return 0;
    fwrite(carved.data(), 1, carved.size(), f);
    fflush(f);
    fr.handle = f;
    fr.file_size = carved.size();
    if (fr.file_check != nullptr)
        fr.file_check(&fr);
    fclose(f);
    fr.handle = nullptr;
    return fr.file_size;
}

// The carving list's answers for deleted files: asked from many threads at once, at the
// rate a volume's deleted files ask, and built beside a search's signature index without
// touching it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

#include "carve/file_kind.h"
#include "carve/file_list.h"
#include "carve/filegen.h"
#include "carvekit.h"
#include "formats/file_png.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A gzip member of text, as zlib writes it.
Bytes gzip_of(const std::string &text) {
    Bytes out(text.size() + 128);
    z_stream z;
    memset(&z, 0, sizeof(z));
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = (Bytef *)text.data();
    z.avail_in = (uInt)text.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct ask {
    std::string name;
    Bytes head;
    start_mark want;
};

// PNG, GIF and gzip starts, each under its own name and another's.
std::vector<ask> asks() {
    Bytes png = bytes_of(std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16));
    Bytes gif = bytes_of(std::string("GIF89a\x10\x00\x10\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF,", 20));
    Bytes gz = gzip_of(std::string(4000, 'a'));
    std::vector<ask> out;
    for (Bytes *b : {&png, &gif, &gz}) {
        Bytes head = carvekit_random(512, (uint32_t)out.size());
        std::copy(b->begin(), b->end(), head.begin());
        *b = head;
    }
    out.push_back({"a.png", png, START_PRESENT});
    out.push_back({"a.png", gif, START_ABSENT});
    out.push_back({"b.GIF", gif, START_PRESENT});
    out.push_back({"b.gif", gz, START_ABSENT});
    out.push_back({"c.tar.gz", gz, START_PRESENT});
    out.push_back({"c.tgz", png, START_ABSENT});
    out.push_back({"notes.txt", png, START_NO_SIGNATURE});
    out.push_back({"d.unknown", gz, START_NO_SIGNATURE});
    return out;
}

TEST(FileKind, ManyThreadsAskAtOnceAndCheaply) {
    const std::vector<ask> cases = asks();
    std::vector<file_evidence> evidence;
    for (const ask &a : cases) {
        ASSERT_EQ(file_kind_start(a.name.c_str(), a.head.data(), a.head.size()), a.want) << a.name;
        evidence.push_back(file_kind_evidence(a.name.c_str()));
    }
    // A volume's worth of deleted files, asked from eight threads at once.
    const unsigned threads = 8, each = 100000 / threads;
    std::vector<unsigned> wrong(threads, 0);
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            for (unsigned i = 0; i < each; i++) {
                const size_t k = (i + t) % cases.size();
                const ask &a = cases[k];
                if (file_kind_start(a.name.c_str(), a.head.data(), a.head.size()) != a.want ||
                    file_kind_evidence(a.name.c_str()) != evidence[k])
                    wrong[t]++;
            }
        });
    for (std::thread &t : pool)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (unsigned t = 0; t < threads; t++)
        EXPECT_EQ(wrong[t], 0u) << "thread " << t;
    EXPECT_LT(seconds, 10.0) << "100000 asks";
}

// The format the search's lookup gives bytes at a candidate position, or NULL.
const file_hint_t *lookup(const Bytes &buffer) {
    file_recovery_t none, found;
    none.blocksize = found.blocksize = 512;
    reset_file_recovery(&none);
    reset_file_recovery(&found);
    const file_check_t *hit = header_check_lookup(buffer.data(), (unsigned)buffer.size(), 0, &none, &found);
    return hit != nullptr ? hit->file_stat->file_hint : nullptr;
}

TEST(FileKind, AsksBesideAHeldIndexLeaveItAsItIs) {
    // A search holds the index of its formats (JPEG alone here) while files are asked about
    // and while a recogniser registers into a list of its own thread.
    std::vector<file_enable_t> rows = {{&file_hint_jpg, 1}, {nullptr, 0}};
    file_stat_t *stats = init_file_stats(rows.data());
    const unsigned nodes = header_check_node_count();
    ASSERT_GT(nodes, 0u);
    Bytes jpeg(65536, 0);
    const unsigned char soi[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01,
                                 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    std::copy(soi, soi + sizeof(soi), jpeg.begin());
    const file_hint_t *before = lookup(jpeg);

    const Bytes png = bytes_of(std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00", 18));
    EXPECT_EQ(file_kind_start("a.png", png.data(), png.size()), START_PRESENT);
    EXPECT_EQ(file_kind_evidence("a.jpg"), EVIDENCE_WHOLE);

    struct mv_list_head own;
    INIT_MV_LIST_HEAD(&own);
    file_stat_t png_stat = {0, 0, &file_hint_png};
    set_header_check_sink(&own);
    register_header_check_png(&png_stat);
    set_header_check_sink(nullptr);
    unsigned registered = 0;
    struct mv_list_head *pos, *next;
    mv_list_for_each_safe(pos, next, &own) {
        registered++;
        mv_list_del(pos);
        free(mv_list_entry(pos, file_check_t, list));
    }
    EXPECT_EQ(registered, 3u) << "PNG, MNG and JNG";
    EXPECT_TRUE(mv_list_empty(&file_check_plist));
    EXPECT_EQ(header_check_node_count(), nodes);
    EXPECT_EQ(lookup(jpeg), before) << "the search's lookup finds what it found";
    free_header_check();
    free(stats);
}

} // namespace

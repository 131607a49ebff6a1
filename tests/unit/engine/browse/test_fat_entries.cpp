// The FAT entry parser over hand-built 32-byte entries: long names and their sequence
// rules, deleted long names matched through the lost first byte, deleted short names,
// the "." and ".." of a deleted folder, short-name bytes 0x80 and above, and a run of
// more deleted slots than a long name can have; the creation and write stamps of entries
// and which of two entries naming one first cluster was made later.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "browse/fat_dir.h"

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes short_entry(const char *name11, uint8_t attr, uint16_t cluster, uint32_t size) {
    Bytes e(32, 0);
    memcpy(e.data(), name11, 11);
    e[11] = attr;
    e[26] = cluster & 0xFF;
    e[27] = cluster >> 8;
    memcpy(&e[28], &size, 4);
    return e;
}

unsigned char checksum(const unsigned char *n) {
    unsigned char sum = 0;
    for (int i = 0; i < 11; i++)
        sum = (unsigned char)((((sum & 1) << 7) | (sum >> 1)) + n[i]);
    return sum;
}

// One slot with characters of text (13 at most, NUL then 0xFFFF padded).
Bytes slot(uint8_t id, const std::u16string &text, unsigned char sum) {
    static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    Bytes e(32, 0);
    e[0] = id;
    e[11] = 0x0F;
    e[13] = sum;
    for (int i = 0; i < 13; i++) {
        const uint16_t c = i < (int)text.size() ? text[i] : i == (int)text.size() ? 0 : 0xFFFF;
        e[at[i]] = c & 0xFF;
        e[at[i] + 1] = c >> 8;
    }
    return e;
}

struct Listed {
    std::string name;
    uint32_t ino;
    bool deleted;
};

std::vector<Listed> parse(const std::vector<Bytes> &entries, unsigned int param = DIR_PARAM_DELETED | DIR_PARAM_FAT16) {
    Bytes buffer;
    for (const Bytes &e : entries)
        buffer.insert(buffer.end(), e.begin(), e.end());
    buffer.resize(buffer.size() + 64, 0);
    struct mv_list_head list;
    INIT_MV_LIST_HEAD(&list);
    dir_fat_aux(buffer.data(), (unsigned int)buffer.size(), param, &list);
    std::vector<Listed> out;
    for (struct mv_list_head *p = list.next; p != &list; p = p->next) {
        const file_info_t *f = mv_list_entry(p, file_info_t, list);
        out.push_back({f->name, f->st_ino, (f->status & FILE_STATUS_DELETED) != 0});
    }
    delete_list_file(&list);
    return out;
}

TEST(FatEntries, LongNamesLiveAndDeleted) {
    Bytes rep = short_entry("REPORT~1DOC", 0x20, 7, 10);
    const unsigned char sum = checksum(rep.data());
    // Live: two slots, last first.
    auto live = parse({slot(0x42, u".docx", sum), slot(0x01, u"Report number", sum), rep});
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].name, "Report number.docx");
    // Deleted: the marker replaces R; the checksum matches with R put back.
    Bytes gone = rep;
    gone[0] = 0xE5;
    auto deleted = parse({slot(0xE5, u"Report.docx", sum), gone});
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].name, "Report.docx");
    EXPECT_TRUE(deleted[0].deleted);
    // Without the deleted option the entry is not listed at all.
    EXPECT_TRUE(parse({slot(0xE5, u"Report.docx", sum), gone}, DIR_PARAM_FAT16).empty());
    // A CJK long name whose short name begins with "_" (no form for 中 in the short name).
    Bytes cjk = short_entry("__      TXT", 0x20, 9, 3);
    const unsigned char cjk_sum = checksum(cjk.data());
    cjk[0] = 0xE5;
    auto c = parse({slot(0xE5, u"中文.txt", cjk_sum), cjk});
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].name, "中文.txt");
    // Sequence numbers 0 and 21 start no long name.
    for (uint8_t id : {0x40, 0x55}) {
        auto r = parse({slot(id, u"ignored", sum), rep});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].name, "REPORT~1.DOC");
    }
}

TEST(FatEntries, DeletedShortNamesAndDots) {
    auto r = parse({short_entry("\xE5OO     TXT", 0x20, 5, 1), short_entry("\xE5MPTY   TXT", 0x20, 0, 0),
                    short_entry("LIVE    TXT", 0x20, 6, 1)});
    ASSERT_EQ(r.size(), 2u); // the empty deleted file (cluster 0, no long name) is not listed
    EXPECT_EQ(r[0].name, "_OO.TXT");
    EXPECT_TRUE(r[0].deleted);
    EXPECT_EQ(r[1].name, "LIVE.TXT");
    auto dots = parse({short_entry("\xE5          ", 0x10, 8, 0), short_entry("\xE5.         ", 0x10, 3, 0),
                       short_entry("\xE5NE     TXT", 0x20, 9, 1)});
    ASSERT_EQ(dots.size(), 3u);
    EXPECT_EQ(dots[0].name, ".");
    EXPECT_EQ(dots[1].name, "..");
    EXPECT_EQ(dots[1].ino, 3u);
}

TEST(FatEntries, HighShortNameBytes) {
    // A byte that forms no GBK character keeps the pinned U+FF80.. form; valid GBK bytes
    // (code page 936) give their characters.
    auto r = parse({short_entry("AB\x8E     TXT", 0x20, 5, 1), short_entry("\xD6\xD0\xCE\xC4    TXT", 0x20, 6, 1)});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "AB\xEF\xBE\x8E.TXT");
    EXPECT_EQ(r[1].name, "中文.TXT");
}

TEST(FatEntries, MoreDeletedSlotsThanANameHas) {
    Bytes gone = short_entry("\xE5VIL    TXT", 0x20, 5, 1);
    std::vector<Bytes> entries(30, slot(0xE5, u"ABCDEFGHIJKLM", 0x33));
    entries.push_back(gone);
    auto r = parse(entries); // no read or write past the 20-slot name
    ASSERT_EQ(r.size(), 1u);
    EXPECT_LE(r[0].name.size(), 260u);
}

// An entry with creation (cs, time, date) and write (time, date) fields.
Bytes stamped_entry(const char *name11, uint16_t cluster, uint8_t cs, uint16_t ctime,
                    uint16_t cdate, uint16_t wtime, uint16_t wdate) {
    Bytes e = short_entry(name11, 0x20, cluster, 100);
    e[13] = cs;
    memcpy(&e[14], &ctime, 2);
    memcpy(&e[16], &cdate, 2);
    memcpy(&e[22], &wtime, 2);
    memcpy(&e[24], &wdate, 2);
    return e;
}

TEST(FatEntries, EntriesMadeLaterOwnTheirFirstCluster) {
    const uint16_t day = (44 << 9) | (5 << 5) | 1;    // 2024-05-01
    const uint16_t next_day = (44 << 9) | (5 << 5) | 2;
    const uint16_t noon = 12 << 11, noon_2s = (12 << 11) | 1;
    // A at cluster 10, deleted; each B names cluster 10 or 12 with its times.
    struct Case {
        const char *what;
        uint16_t b_cluster;
        uint8_t a_cs, b_cs;
        uint16_t a_ctime, a_cdate, b_ctime, b_cdate, a_wtime, b_wtime, b_wdate;
        bool a_stops_at_b, b_stops_at_own_first;
    } cases[] = {
        {"B created later", 12, 0, 0, noon, day, noon_2s, day, noon, noon_2s, day, true, false},
        {"B created 10 ms later", 12, 0, 1, noon, day, noon, day, noon, noon, day, true, false},
        {"B created the next day", 10, 150, 0, noon, day, noon, next_day, noon, noon, day, true, false},
        {"B created earlier", 12, 1, 0, noon, day, noon, day, noon, noon_2s, day, false, false},
        // A copy tool kept B's older write time: its creation tells.
        {"B created later, written earlier", 12, 0, 0, noon, next_day, noon, next_day + 1, noon_2s,
         noon, day, true, false},
        {"equal times", 12, 0, 0, noon, day, noon, day, noon, noon, day, true, false},
        {"equal times, one first cluster", 10, 0, 0, noon, day, noon, day, noon, noon, day, true,
         true},
        // Creation unset on one side: the write times tell.
        {"B written later, no creation", 12, 0, 0, noon, day, 0, 0, noon, noon_2s, day, true,
         false},
        {"B written earlier, no creation", 12, 0, 0, noon, day, 0, 0, noon_2s, noon, day, false,
         false},
        {"nothing set", 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes a = stamped_entry("\xE5       A  ", 10, c.a_cs, c.a_ctime, c.a_cdate, c.a_wtime,
                                c.a_wtime == 0 ? 0 : day);
        Bytes b = stamped_entry("\xE5       B  ", c.b_cluster, c.b_cs, c.b_ctime, c.b_cdate,
                                c.b_wtime, c.b_wdate);
        Bytes buffer = a;
        buffer.insert(buffer.end(), b.begin(), b.end());
        buffer.resize(buffer.size() + 32, 0);
        struct mv_list_head list;
        INIT_MV_LIST_HEAD(&list);
        dir_fat_aux(buffer.data(), (unsigned int)buffer.size(), DIR_PARAM_DELETED | DIR_PARAM_FAT16,
                    &list);
        first_cluster_index index;
        std::vector<const file_info_t *> files;
        for (struct mv_list_head *p = list.next; p != &list; p = p->next) {
            files.push_back(mv_list_entry(p, file_info_t, list));
            index.add(files.back());
            index.add(files.back()); // one entry read twice is one entry
        }
        index.seal();
        ASSERT_EQ(files.size(), 2u);
        const cluster_owner self_a = cluster_owner_of(files[0]);
        const cluster_owner self_b = cluster_owner_of(files[1]);
        EXPECT_EQ(index.taken_later(c.b_cluster, self_a), c.a_stops_at_b);
        EXPECT_EQ(index.taken_later(c.b_cluster, self_b), c.b_stops_at_own_first);
        EXPECT_FALSE(index.taken_later(11, self_a)); // no entry begins there
        if (c.b_cluster != 10) {
            EXPECT_FALSE(index.taken_later(10, self_a)); // A never stops itself
        }
        delete_list_file(&list);
    }
}

TEST(FatEntries, StampsFollowTheCalendar) {
    // 2000-02-29 23:59:58 + 1.99 s comes before 2000-03-01 00:00:00; a UTC offset (exFAT)
    // moves a stamp to UTC; dates no calendar has are unset.
    const uint64_t leap = entry_stamp((23 << 11) | (59 << 5) | 29, (20 << 9) | (2 << 5) | 29, 199, 0);
    const uint64_t march = entry_stamp(0, (20 << 9) | (3 << 5) | 1, 0, 0);
    EXPECT_EQ(march - leap, 1u);
    EXPECT_EQ(entry_stamp(0, (20 << 9) | (3 << 5) | 1, 0, 0x80 | 4), march - 3600 * 100);
    EXPECT_EQ(entry_stamp(0, (20 << 9) | (3 << 5) | 1, 0, 0x80 | 0x7C), march + 3600 * 100);
    EXPECT_EQ(entry_stamp(0, 0, 0, 0), 0u);
    EXPECT_EQ(entry_stamp(0, (20 << 9) | (13 << 5) | 1, 0, 0), 0u);
    EXPECT_EQ(entry_stamp(24 << 11, (20 << 9) | (3 << 5) | 1, 0, 0), 0u);
}

} // namespace

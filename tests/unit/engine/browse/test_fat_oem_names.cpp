// Deleted long names whose first character the short name held in an OEM code page (437
// or 850): the run of deleted slots is kept when it holds one whole name and its checksum
// matches one guess of the lost first byte; otherwise the short name stands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "browse/fat_dir.h"

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes short_entry(const std::string &name11, uint16_t cluster) {
    Bytes e(32, 0);
    memcpy(e.data(), name11.data(), 11);
    e[11] = 0x20;
    e[26] = cluster & 0xFF;
    e[27] = cluster >> 8;
    e[28] = 100;
    return e;
}

unsigned char checksum(const Bytes &e) {
    unsigned char sum = 0;
    for (int i = 0; i < 11; i++)
        sum = (unsigned char)((((sum & 1) << 7) | (sum >> 1)) + e[i]);
    return sum;
}

// The deleted slots of a long name, furthest first, as a deletion leaves them (the
// sequence byte replaced by the mark): characters NUL-ended and padded with 0xFFFF.
std::vector<Bytes> deleted_slots(const std::u16string &name, unsigned char sum) {
    static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const size_t n = (name.size() + 12) / 13;
    std::vector<Bytes> out;
    for (size_t s = n; s-- > 0;) {
        Bytes e(32, 0);
        e[0] = 0xE5;
        e[11] = 0x0F;
        e[13] = sum;
        for (size_t i = 0; i < 13; i++) {
            const size_t k = s * 13 + i;
            const uint16_t c = k < name.size() ? name[k] : k == name.size() ? 0 : 0xFFFF;
            e[at[i]] = c & 0xFF;
            e[at[i] + 1] = c >> 8;
        }
        out.push_back(e);
    }
    return out;
}

std::vector<std::string> names_of(const std::vector<Bytes> &entries) {
    Bytes buffer;
    for (const Bytes &e : entries)
        buffer.insert(buffer.end(), e.begin(), e.end());
    buffer.resize(buffer.size() + 64, 0);
    struct mv_list_head list;
    INIT_MV_LIST_HEAD(&list);
    dir_fat_aux(buffer.data(), (unsigned int)buffer.size(), DIR_PARAM_DELETED, &list);
    std::vector<std::string> out;
    for (struct mv_list_head *p = list.next; p != &list; p = p->next)
        out.push_back(mv_list_entry(p, file_info_t, list)->name);
    delete_list_file(&list);
    return out;
}

// A deleted file: its slots, then its short entry with the first byte marked.
std::vector<Bytes> deleted_file(const std::u16string &name, const std::string &short11) {
    Bytes e = short_entry(short11, 9);
    std::vector<Bytes> out = deleted_slots(name, checksum(e));
    e[0] = 0xE5;
    out.push_back(e);
    return out;
}

TEST(FatOemNames, LongNameKeptWhateverCodePageHeldItsFirstLetter) {
    struct Case {
        std::u16string name;
        const char *short11; // as the system that wrote it formed it
    } cases[] = {
        {u"Österreich.jpg", "\x99STERR~1JPG"}, // 437 and 850
        {u"Öl.bin", "\x99L      BIN"},
        {u"Ångström.txt", "\x8FNGSTR\x99MTXT"},
        {u"Ñandú.txt", "\xA5" "AND\xE9   TXT"},
        {u"Æble.txt", "\x92" "BLE    TXT"},
        {u"École.txt", "\x90" "COLE   TXT"},
        {u"ölig long name.txt", "\x99LIGLO~1TXT"}, // upper-cased first
        {u"Øresund bridge.txt", "\x9DRESUN~1TXT"}, // 850 only
        {u"àbc long.txt", "\xB7" "BCLON~1TXT"},    // 850 only, upper-cased
        {u"σigma long.txt", "\xE4IGMAL~1TXT"},     // 437 only, upper-cased
        {u"ßeta long.txt", "\xE1" "ETALO~1TXT"},   // no one-letter upper case
        {u"Αθήνα.txt", "_____   TXT"},            // Greek: no form in 850
        {u"中文.txt", "__      TXT"},              // CJK
        {u"中文 long.txt", "\xD6\xD0\xCE\xC4LO~1TXT"}, // code page 936
        {u"Ö, a name of three slots, 34 chars", "\x99" "ANAME~1   "},
        {u"Ära.tar.gz", "\x8E" "RATAR~1GZ "}, // the extension after the last dot
        {u"Øl. t x t.", "\x9D" "L      TXT"}, // blanks and a trailing dot dropped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.short11);
        std::string want;
        for (const char16_t ch : c.name) {
            // The names above are all in the BMP.
            if (ch < 0x80) {
                want += (char)ch;
            } else if (ch < 0x800) {
                want += (char)(0xC0 | (ch >> 6));
                want += (char)(0x80 | (ch & 0x3F));
            } else {
                want += (char)(0xE0 | (ch >> 12));
                want += (char)(0x80 | ((ch >> 6) & 0x3F));
                want += (char)(0x80 | (ch & 0x3F));
            }
        }
        EXPECT_EQ(names_of(deleted_file(c.name, c.short11)), std::vector<std::string>{want});
    }
}

TEST(FatOemNames, ShortNameStandsWhenTheRunIsNotAWholeMatchingName) {
    const std::string short11 = "\x99STERR~1JPG";
    // The checksum of another short name: no guess of the lost byte matches.
    {
        Bytes e = short_entry(short11, 9);
        Bytes other = short_entry("\x99STERR~2JPG", 9);
        std::vector<Bytes> entries = deleted_slots(u"Österreich.jpg", checksum(other));
        e[0] = 0xE5;
        entries.push_back(e);
        EXPECT_EQ(names_of(entries), std::vector<std::string>{"_STERR~1.JPG"});
    }
    // The furthest slot of a two-slot name was taken by a live entry: the nearer slot's
    // characters, without the extension the short name has, are no whole name.
    {
        std::vector<Bytes> entries = deleted_file(u"Österreich photo.jpg", short11);
        entries.front() = short_entry("LIVE    TXT", 5);
        EXPECT_EQ(names_of(entries), (std::vector<std::string>{"LIVE.TXT", "_STERR~1.JPG"}));
    }
    // A slot left from an older name with the same checksum lies beyond the name's end.
    {
        std::vector<Bytes> entries = deleted_file(u"Österreich.jpg", short11);
        entries.insert(entries.begin(), entries.front());
        EXPECT_EQ(names_of(entries), std::vector<std::string>{"_STERR~1.JPG"});
    }
    // More slots than a name can have.
    {
        std::u16string longest = u"Ö" + std::u16string(255, u'x') + u".jpg";
        std::vector<Bytes> entries = deleted_file(longest, short11);
        EXPECT_EQ(names_of(entries).at(0).size(), 261u); // 20 slots: kept
        entries.insert(entries.begin(), entries.front());
        EXPECT_EQ(names_of(entries), std::vector<std::string>{"_STERR~1.JPG"});
    }
}

} // namespace

// The format list: its 323 rows (numbers, extensions, descriptions, limits), the reset to
// the default selection at engine start, and the configuration file of the flags.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "carve/file_list.h"
#include "carve/filegen.h"
#include "carve/qucfg.h"
#include "core/velto_session.h"
#include "fixtures.h"
#include "logcapture.h"

namespace {

// 2^41 - 1, the size limit shared by 283 of the 323 rows.
const uint64_t kUsualMax = 2199023255551ULL;

// The rows whose record differs from the usual values (size limit 2^41 - 1, kept,
// enabled by default): number, extension, size limit, recover, enabled by default.
struct Unusual {
    // Row number in list_file_enable, counted from 0.
    unsigned int no;
    const char *extension;
    uint64_t max_filesize;
    int recover;
    unsigned int enable_by_default;
};
// Must stay sorted by row number, because the test walks it once alongside the format list. A row
// belongs here if any of its three values is unusual, so some still have the usual size limit. The
// limit of "vmdk" is just one above the usual one.
const Unusual kUnusual[] = {
    {7, "acb", 104857600ULL, 1, 1},           {14, "all", 52428800ULL, 1, 1},
    {15, "als", 104857600ULL, 1, 1},          {36, "bkf", 18446744073709551615ULL, 1, 1},
    {39, "bpg", 8388608ULL, 1, 1},            {44, "cam", 10485760ULL, 1, 1},
    {47, "che", 104857600ULL, 1, 1},          {56, "ctg", 4634ULL, 0, 1},
    {57, "cwk", 209715200ULL, 1, 1},          {61, "dat", 2097152ULL, 1, 1},
    {62, "dbf", kUsualMax, 1, 0},             {68, "fat", kUsualMax, 0, 1},
    {69, "djv", 209715200ULL, 1, 1},          {73, "dpx", 10485760ULL, 1, 1},
    {76, "dsc", 1048576ULL, 0, 0},            {79, "dta", kUsualMax, 1, 0},
    {80, "dump", 8589934591ULL, 1, 1},        {84, "dwg", 20971520ULL, 1, 1},
    {89, "elf", 10485760ULL, 1, 1},           {93, "exs", 1048576ULL, 1, 1},
    {94, "ext", kUsualMax, 0, 1},             {95, "ext", 0ULL, 1, 0},
    {96, "fat", kUsualMax, 1, 0},             {102, "fds", kUsualMax, 1, 0},
    {107, "flac", 1572864000ULL, 1, 1},       {116, "fs", 209715200ULL, 1, 1},
    {128, "gsm", kUsualMax, 1, 0},            {133, "hfsp", 2048ULL, 0, 1},
    {136, "http", kUsualMax, 1, 0},           {150, "jpg", 52428800ULL, 1, 1},
    {165, "mat", 10485760ULL, 1, 1},          {173, "mft", kUsualMax, 0, 1},
    {174, "mid", 52428800ULL, 1, 1},          {180, "mov/mdat", kUsualMax, 1, 0},
    {188, "MYI", 0ULL, 1, 1},                 {192, "nes", kUsualMax, 1, 0},
    {194, "nk2", 104857600ULL, 1, 1},         {201, "pap", 1048576ULL, 1, 1},
    {225, "ptb", 10485760ULL, 1, 1},          {232, "qkt", 1073741824ULL, 1, 1},
    {257, "skp", 10485760ULL, 1, 1},          {264, "sqm", 104857600ULL, 1, 1},
    {265, "steuer2014", 104857600ULL, 1, 1},  {271, "tax", 104857600ULL, 1, 1},
    {274, "tif", 104857600ULL, 1, 1},         {279, "ts", kUsualMax, 1, 0},
    {291, "vmdk", 2199023255552ULL, 1, 1},    {293, "wallet", 10485760ULL, 1, 1},
    {300, "wmf", 52428800ULL, 1, 1},          {306, "wv", 104857600ULL, 1, 1},
    {310, "xcf", 1073741824ULL, 1, 1},        {312, "xfs", 0ULL, 1, 1},
};

// "number|extension|description\n" for every row.
std::string rows_text() {
    // The row number is part of the text, so two rows changing places alters the digest even if
    // their contents stay the same.
    std::string text;
    for (unsigned int i = 0; i < FILE_LIST_ROWS; i++)
        text += std::to_string(i) + "|" + list_file_enable[i].file_hint->extension + "|" +
                list_file_enable[i].file_hint->description + "\n";
    return text;
}

TEST(FormatList, RowsNumbersExtensionsAndDescriptions) {
    // An assertion and not an expectation, because rows_text and the loops below dereference each
    // record.
    for (unsigned int i = 0; i < FILE_LIST_ROWS; i++)
        ASSERT_NE(list_file_enable[i].file_hint, nullptr) << i;
    // The array has one element more than FILE_LIST_ROWS: the closing row, without a record and
    // disabled.
    EXPECT_EQ(list_file_enable[FILE_LIST_ROWS].file_hint, nullptr);
    EXPECT_EQ(list_file_enable[FILE_LIST_ROWS].enable, 0u);
    // The digest of the 323 rows as the format table lists them; on a mismatch the rows
    // are printed for comparison with the table.
    const std::string text = rows_text();
    EXPECT_EQ(sha256_hex(text.data(), text.size()),
              "ce8cf18c4abc41db5da1d528afd3341bb41295b0b6be79de76d4d8654811db3a")
        << text;
    // Rows the service and the search name directly.
    struct Spot {
        // Ties a row number to a particular record. The digest cannot do that for the records
        // themselves, as it covers just their texts.
        unsigned int no;
        const file_hint_t *hint;
        const char *extension;
        const char *description;
    } spots[] = {
        {0, &file_hint_sig, "custom", "Own custom signatures"},
        {4, &file_hint_DB, "DB", ""},
        {68, &file_hint_dir, "fat", "FAT subdirectory"},
        {96, &file_hint_fat, "fat", "FAT"},
        {150, &file_hint_jpg, "jpg", "JPG picture"},
        {255, &file_hint_sit, "sit", "Mikron image"},
        {268, &file_hint_stuffit, "sit", "StuffIt Archive"},
        {270, &file_hint_tar, "tar", "tar archive"},
        {309, &file_hint_xar, "xar", "xar archive"},
        {318, &file_hint_xz, "xz", "xz Archive"},
        {322, &file_hint_zpr, "zpr", "ZBrush"},
    };
    for (const Spot &s : spots) {
        EXPECT_EQ(list_file_enable[s.no].file_hint, s.hint) << s.no;
        EXPECT_STREQ(s.hint->extension, s.extension) << s.no;
        EXPECT_STREQ(s.hint->description, s.description) << s.no;
    }
    // Extensions such as "fat", "ext" and "sit" occur twice, so the rows are told apart by the
    // addresses of their records.
    std::set<const file_hint_t *> distinct;
    for (unsigned int i = 0; i < FILE_LIST_ROWS; i++)
        distinct.insert(list_file_enable[i].file_hint);
    EXPECT_EQ(distinct.size(), static_cast<size_t>(FILE_LIST_ROWS));
}

TEST(FormatList, SizeLimitsKeepingAndDefaults) {
    unsigned int usual_max = 0, kept = 0, on = 0;
    // Position of the next expected exception in kUnusual.
    size_t u = 0;
    for (unsigned int i = 0; i < FILE_LIST_ROWS; i++) {
        const file_hint_t *h = list_file_enable[i].file_hint;
        usual_max += h->max_filesize == kUsualMax;
        kept += h->recover == 1;
        on += h->enable_by_default == 1;
        // The bound is tested first, since the table ends at row 312 while the list goes on to
        // 322.
        if (u < std::size(kUnusual) && kUnusual[u].no == i) {
            const Unusual &x = kUnusual[u++];
            EXPECT_STREQ(h->extension, x.extension) << i;
            EXPECT_EQ(h->max_filesize, x.max_filesize) << i;
            EXPECT_EQ(h->recover, x.recover) << i;
            EXPECT_EQ(h->enable_by_default, x.enable_by_default) << i;
        } else {
            EXPECT_EQ(h->max_filesize, kUsualMax) << i;
            EXPECT_EQ(h->recover, 1) << i;
            EXPECT_EQ(h->enable_by_default, 1u) << i;
        }
    }
    // Proves that all the exceptions were met. One out of order or with a wrong number would block
    // the walk and leave u short of the end.
    EXPECT_EQ(u, std::size(kUnusual));
    // Of the 52 exceptions, 12 have the usual limit, so 323 - 40 = 283 rows share it.
    EXPECT_EQ(usual_max, 283u);
    // Six exceptions have recover set to 0, and 323 - 6 = 317.
    EXPECT_EQ(kept, 317u);
    // Eleven exceptions are disabled by default, and 323 - 11 = 312.
    EXPECT_EQ(on, 312u);
}

// Saves and restores the flags and the environment a test changes.
class FormatEnableFlags : public ::testing::Test {
protected:
    // Works on the global format list and on the process's own environment and working directory,
    // which is why TearDown must restore all three.
    void SetUp() override {
        for (unsigned int i = 0; i <= FILE_LIST_ROWS; i++)
            saved_.push_back(list_file_enable[i].enable);
        for (const char *name : {"USERPROFILE", "HOMEPATH", "HOME"}) {
            const char *v = getenv(name);
            // The text "\x01" marks a variable that was not set, so that it can be told from one
            // set to an empty value when it is restored.
            env_.emplace_back(name, v ? std::string(v) : std::string("\x01"));
            // With these three unset, the configuration file is looked for in the working
            // directory, which is the test's own folder.
            unsetenv(name);
        }
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override {
        // Leaves the temporary folder before dir_ is destroyed, so the process does not stay in a
        // directory that may be gone.
        std::filesystem::current_path(old_cwd_);
        for (unsigned int i = 0; i <= FILE_LIST_ROWS; i++)
            list_file_enable[i].enable = saved_[i];
        for (const auto &e : env_) {
            if (e.second == "\x01")
                unsetenv(e.first.c_str());
            else
                setenv(e.first.c_str(), e.second.c_str(), 1);
        }
    }
    // Counts any non-zero flag as enabled and leaves out the closing row.
    static unsigned int enabled_count() {
        unsigned int n = 0;
        for (unsigned int i = 0; i < FILE_LIST_ROWS; i++)
            n += list_file_enable[i].enable != 0;
        return n;
    }
    EngineTempDir dir_;
    std::vector<unsigned int> saved_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::filesystem::path old_cwd_;
};

TEST_F(FormatEnableFlags, ResetAndEngineStartGiveTheDefaultSelection) {
    // Alternating flags make the reset prove both directions: it must turn rows on as well as off.
    for (unsigned int i = 0; i < FILE_LIST_ROWS; i++)
        list_file_enable[i].enable = i % 2;
    // The return value points to the closing row, where the reset stopped.
    EXPECT_EQ(reset_list_file_enable(list_file_enable), &list_file_enable[FILE_LIST_ROWS]);
    EXPECT_EQ(enabled_count(), 312u);
    // These are the 11 rows disabled by default, which together with the 312 enabled ones make up
    // the 323.
    for (unsigned int off : {62u, 76u, 79u, 95u, 96u, 102u, 128u, 136u, 180u, 192u, 279u})
        EXPECT_EQ(list_file_enable[off].enable, 0u) << off;

    for (unsigned int i = 0; i < FILE_LIST_ROWS; i++)
        list_file_enable[i].enable = 0;
    velto_incident_t inc{};
    // Puts an old error into the record, so that the 0 expected below shows that velto_init clears
    // it.
    set_velto_incident(&inc, -1, "old", "x", "y", 3);
    velto_init(&inc);
    EXPECT_EQ(inc.error_code, 0);
    EXPECT_EQ(enabled_count(), 312u);
    // One flag is changed to show that the defaults come back even when velto_init is given no
    // incident record.
    list_file_enable[150].enable = 0;
    velto_init(nullptr);
    EXPECT_EQ(list_file_enable[150].enable, 1u);
}

TEST_F(FormatEnableFlags, ConfigFileRoundTripInTheWorkingDirectory) {
    LogCapture log;
    reset_list_file_enable(list_file_enable);
    list_file_enable[150].enable = 0; // jpg
    list_file_enable[95].enable = 1;  // one of the two "ext" rows
    ASSERT_EQ(file_options_save(list_file_enable), 0);
    const std::string text = EngineTempDir::read(dir_.path("quarnelo.cfg"));
    // rfind with position 0 can match only at the start, so this tests how the text begins.
    EXPECT_EQ(text.rfind("custom,enable\n1cd,enable\n", 0), 0u);
    EXPECT_NE(text.find("\njpg,disable\n"), std::string::npos);
    EXPECT_NE(text.find("\nzpr,enable\n"), std::string::npos);
    EXPECT_NE(log.text().find("Create file quarnelo.cfg\n"), std::string::npos);

    // Turns jpg on again, so the 0 expected after loading can come only from the file.
    reset_list_file_enable(list_file_enable);
    ASSERT_EQ(file_options_load(list_file_enable), 0);
    EXPECT_EQ(list_file_enable[150].enable, 0u);
    // The file names extensions, and both "ext" rows share one: the later line wins
    // for both.
    EXPECT_EQ(list_file_enable[94].enable, list_file_enable[95].enable);
    EXPECT_NE(log.text().find("Load parameters from quarnelo.cfg\n"), std::string::npos);
}

TEST_F(FormatEnableFlags, LoadReadsOnlyWhatBeginsWithEnable) {
    EngineTempDir::write(dir_.path("quarnelo.cfg"),
                         "jpg,disabled\ntar,enabled\nnocomma\nfat,disable\ngif,yes\n,enable\n");
    reset_list_file_enable(list_file_enable);
    // tar is enabled by default, so it is turned off first to show that "enabled" in the file
    // switches it on.
    list_file_enable[270].enable = 0;
    ASSERT_EQ(file_options_load(list_file_enable), 0);
    EXPECT_EQ(list_file_enable[150].enable, 0u); // "disabled" does not begin with "enable"
    EXPECT_EQ(list_file_enable[270].enable, 1u);
    // Row 68 is on by default and must be switched off by the line. Row 96 is off already.
    EXPECT_EQ(list_file_enable[68].enable, 0u); // both "fat" rows
    EXPECT_EQ(list_file_enable[96].enable, 0u);
    // "yes" does not begin with "enable", so it disables the format.
    EXPECT_EQ(list_file_enable[122].enable, 0u); // gif
    // A row the file does not name keeps its flag. The lines "nocomma" and ",enable" change
    // nothing here.
    EXPECT_EQ(list_file_enable[4].enable, 1u);   // "DB" untouched
}

TEST_F(FormatEnableFlags, ConfigFilePlaces) {
    // USERPROFILE first (a "\" separator), then HOME ("/.quarnelo.cfg").
    std::filesystem::create_directory(dir_.path("profile"));
    std::filesystem::create_directory(dir_.path("home"));
    // With USERPROFILE still unset, HOME decides the place, and the file name there has a leading
    // dot.
    setenv("HOME", dir_.path("home").c_str(), 1);
    reset_list_file_enable(list_file_enable);
    ASSERT_EQ(file_options_save(list_file_enable), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_.path("home/.quarnelo.cfg")));
    // Both variables are set now, and USERPROFILE takes precedence.
    setenv("USERPROFILE", dir_.path("profile").c_str(), 1);
    ASSERT_EQ(file_options_save(list_file_enable), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_.path("profile/quarnelo.cfg")));
    // A profile folder that cannot take the file: the working directory's.
    setenv("USERPROFILE", dir_.path("missing").c_str(), 1);
    ASSERT_EQ(file_options_save(list_file_enable), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_.path("quarnelo.cfg")));
    // Nothing to open anywhere.
    std::filesystem::remove(dir_.path("quarnelo.cfg"));
    std::filesystem::remove(dir_.path("home/.quarnelo.cfg"));
    std::filesystem::remove(dir_.path("profile/quarnelo.cfg"));
    EXPECT_EQ(file_options_load(list_file_enable), -1);
}

} // namespace

// Every row of the list has its unit, and each unit's registration puts at least one
// signature of its own row into the index (the user's signatures come from the user's file
// only, and there is none here).
TEST(FormatList, EveryRowRegistersSignaturesOfItsOwn) {
    for (unsigned int i = 0; i < FILE_LIST_ROWS; i++) {
        const file_hint_t *hint = list_file_enable[i].file_hint;
        ASSERT_NE(hint->register_header_check, nullptr) << "row " << i << " " << hint->extension;
        // A list with just this row, so the index holds what this one format registers and nothing
        // from the others.
        file_enable_t only[2] = {{hint, 1}, {nullptr, 0}};
        file_stat_t *stats = init_file_stats(only);
        unsigned int own = 0;
        struct mv_list_head *node_pos;
        // Goes through the nodes, the list for each byte value and the entries in it, because a
        // signature may sit under any offset and byte.
        mv_list_for_each(node_pos, &file_check_list.list) {
            const file_check_list_t *node = mv_list_entry(node_pos, file_check_list_t, list);
            for (const file_check_t &bucket : node->file_checks) {
                for (const struct mv_list_head *pos = bucket.list.next; pos != &bucket.list;
                     pos = pos->next) {
                    const file_check_t *fc =
                        mv_list_entry(const_cast<struct mv_list_head *>(pos), file_check_t, list);
                    // Counts an entry if its statistics lead back to this row's record. Comparing
                    // addresses keeps formats with the same extension apart.
                    own += fc->file_stat->file_hint == hint;
                }
            }
        }
        // The index is freed before the statistics its entries point to, and within the loop so
        // that the next row starts with an empty one.
        free_header_check();
        free(stats);
        if (hint != &file_hint_sig)
            EXPECT_GT(own, 0u) << "row " << i << " " << hint->extension;
        else
            EXPECT_EQ(own, 0u);
    }
}

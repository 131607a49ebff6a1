// The path database over an in-memory SQLite database: the walk's calls in order, the
// counts and statistics of the finished database, refused rows, the batch transaction,
// 32-bit values read back and the statement caches across databases.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CommonException.h"
#include "SqliteAssistant.h"
#include "VtMarvolinDao.h"
#include "facade_kit.h"

using velto::common::CommonException;
using velto::marvolin::VtMarvolinDao;
using velto::marvolin::VtPath;
using velto::sqlite::baseapi::SqliteAssistant;

namespace {

// A negative parent stands for SQL NULL, as the root has none. No local name is set, yet "x.txt"
// is later read back for "/A/x.txt": it comes from the full name. The inode differs from the path
// number, so a mix-up of the two columns would be visible, and mark 0 leaves a directory still to
// be unfolded.
std::shared_ptr<VtPath> row(uint32_t no, int parent, int32_t attrs, const std::string& full,
                            uint64_t size) {
    auto p = std::make_shared<VtPath>();
    p->setPathNo(no);
    if (parent < 0)
        p->setNullValue(VtPath::ATTRFLAG_PARENT_NO);
    else
        p->setParentNo(static_cast<uint32_t>(parent));
    p->setPathAttrs(attrs);
    p->setPathFullname(full);
    p->setPathSize(size);
    p->setInode(no + 100);
    p->setTemporaryMark(0);
    return p;
}

// The member initialiser opens the database before the constructor body creates the table in it.
// The destructor also closes it when an ASSERT leaves the test early. Every ":memory:" database is
// separate, so tests share no rows.
struct Db {
    void* db = SqliteAssistant::openDatabase(":memory:");
    Db() { VtMarvolinDao::createVtPathTable(db); }
    ~Db() { SqliteAssistant::closeDatabase(db); }
};

const int32_t DIR = VtPath::PATH_ATTR_DIRECTORY;
// The underscore keeps the name apart from the FILE type of the C library.
const int32_t FILE_ = VtPath::PATH_ATTR_FILE;
const int32_t DEL = VtPath::PATH_ATTR_DELETED;

// The tree has root 0 with the children 1 to 4, and path 5 inside directory 1. The steps follow
// the order of a walk: create the index, insert, unfold, drop the index, post-process, and only
// then read the counts.
TEST(VtMarvolinDao, WalkThenCountsStatisticsAndPaging) {
    Db d;
    VtMarvolinDao::createFatFoldIndex(d.db);
    VtMarvolinDao::insertVtPath(d.db, *row(0, -1, DIR, "/", 0));
    auto upper = row(2, 0, FILE_, "/b.TXT", 10);
    upper->setExtName("TXT");
    VtMarvolinDao::Paths batch = {row(1, 0, DIR, "/A", 0), upper,
                                  row(3, 0, FILE_ | DEL, "/c.txt", 7),
                                  row(4, 0, FILE_ | DEL, "/noext", 5),
                                  row(5, 1, FILE_, "/A/x.txt", 3)};
    VtMarvolinDao::insertVtPaths(d.db, batch);
    VtMarvolinDao::Paths open;
    // The text is the tail of the SELECT. It asks for directories not yet unfolded, at this point
    // "/" and "/A".
    VtMarvolinDao::selectVtPaths(d.db, "WHERE (isDirectory = 1) AND (temporaryMark = 0)", open);
    ASSERT_EQ(open.size(), 2u);
    // Unfolding sets the directory's mark to 1, so the root no longer matches the same query and
    // only "/A" is left.
    VtMarvolinDao::unfoldFatDirectory(d.db, 0);
    VtMarvolinDao::unfoldFatDirectory(d.db, 77); // absent: no error
    VtMarvolinDao::selectVtPaths(d.db, "WHERE (isDirectory = 1) AND (temporaryMark = 0)", open);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]->getPathFullname(), "/A");
    VtMarvolinDao::dropFatFoldIndex(d.db);
    // The child counts checked next are filled in here; none of the inserted rows carried any.
    VtMarvolinDao::postProcess(d.db);

    VtMarvolinDao::Paths all;
    VtMarvolinDao::selectVtPaths(d.db, "", all);
    // Rows come back in pathNo order, so all[n] is path n.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_TRUE(all[0]->isNull(VtPath::ATTRFLAG_PARENT_NO));
    // Only direct children count: paths 1 to 4 give 4, not 5, since "/A/x.txt" belongs to "/A".
    // One of them is a directory and two are deleted.
    EXPECT_EQ(all[0]->getSubPathNum(), 4u);
    EXPECT_EQ(all[0]->getSubDirectoryNum(), 1u);
    EXPECT_EQ(all[0]->getDeletedSubPathNum(), 2u);
    EXPECT_EQ(all[1]->getSubPathNum(), 1u);
    EXPECT_EQ(all[5]->getParentNo(), 1u);
    EXPECT_EQ(all[5]->getLocalName(), "x.txt");

    VtMarvolinDao::Paths page;
    // Offset 4 of six rows leaves paths 4 and 5. The next call starts beyond the end and must also
    // empty the list that still holds this page.
    VtMarvolinDao::selectVtPaths(d.db, "LIMIT 2 OFFSET 4", page);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0]->getPathNo(), 4u);
    VtMarvolinDao::selectVtPaths(d.db, "LIMIT 2 OFFSET 40", page);
    EXPECT_TRUE(page.empty());

    VtMarvolinDao::PathStats stats;
    VtMarvolinDao::statVtPaths(d.db, stats);
    // Deleted files are part of the totals too: 10 + 7 + 5 + 3 = 25 bytes in four files, of which
    // 7 + 5 = 12 bytes in two are deleted.
    EXPECT_EQ(stats["TotalPathNum"], 6u);
    EXPECT_EQ(stats["TotalDirectoryNum"], 2u);
    EXPECT_EQ(stats["TotalFileNum"], 4u);
    EXPECT_EQ(stats["TotalFileSize"], 25u);
    EXPECT_EQ(stats["TotalDeletedFileNum"], 2u);
    EXPECT_EQ(stats["TotalDeletedFileSize"], 12u);

    // Extensions grouped by exact text: "TXT" and "txt" apart, "" for the name without one.
    VtMarvolinDao::ExtensionStats ext;
    VtMarvolinDao::selectVtExtensionStats(d.db, ext);
    // Looking groups up by name keeps the test independent of the order in which they are
    // returned.
    std::map<std::string, std::shared_ptr<velto::marvolin::VtExtensionStat>> byName;
    for (auto& e : ext)
        byName[e->getExtName()] = e;
    ASSERT_EQ(byName.size(), 3u) << "extensions: " << ext.size();
    // "/c.txt" and "/A/x.txt" make the two files, and only the first is deleted, hence 7 deleted
    // bytes. "TXT" has no deleted file and must read 0.
    EXPECT_EQ(byName["txt"]->getTotalFileNum(), 2u);
    EXPECT_EQ(byName[""]->getTotalFileNum(), 1u);
    EXPECT_EQ(byName["txt"]->getDeletedFileSize(), 7u);
    EXPECT_EQ(byName["TXT"]->getDeletedFileNum(), 0u);
    EXPECT_EQ(byName["TXT"]->getDeletedFileSize(), 0u);
}

// With no file in the table there is nothing to add up, and an SQL SUM over no rows is NULL; the
// statistics must still read 0. A directory forms no extension group either.
TEST(VtMarvolinDao, RootAloneHasZeroCounts) {
    Db d;
    VtMarvolinDao::insertVtPath(d.db, *row(0, -1, DIR, "/", 0));
    VtMarvolinDao::postProcess(d.db);
    VtMarvolinDao::Paths all;
    VtMarvolinDao::selectVtPaths(d.db, "", all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->getSubPathNum(), 0u);
    VtMarvolinDao::PathStats stats;
    VtMarvolinDao::statVtPaths(d.db, stats);
    EXPECT_EQ(stats["TotalPathNum"], 1u);
    EXPECT_EQ(stats["TotalFileSize"], 0u);
    VtMarvolinDao::ExtensionStats ext;
    VtMarvolinDao::selectVtExtensionStats(d.db, ext);
    EXPECT_TRUE(ext.empty());
}

TEST(VtMarvolinDao, RefusedRowsAndPartialBatch) {
    Db d;
    VtPath noNumber;
    noNumber.setPathAttrs(FILE_);
    noNumber.setPathFullname("/x");
    EXPECT_EQ(messageOf([&] { VtMarvolinDao::insertVtPath(d.db, noNumber); }),
              "Bind[pathNo] ERROR: NOT NULL!");
    // The number is present this time, so binding gets past pathNo and stops at the local name,
    // which is missing because no full name was given.
    VtPath noName;
    noName.setPathNo(9);
    noName.setPathAttrs(FILE_);
    EXPECT_EQ(messageOf([&] { VtMarvolinDao::insertVtPath(d.db, noName); }),
              "Bind[localName] ERROR: NOT NULL!");

    // The third row repeats path number 1, so the insert fails in SQLite itself and not while
    // binding.
    VtMarvolinDao::Paths batch = {row(1, 0, FILE_, "/a", 1), row(2, 0, FILE_, "/b", 1),
                                  row(1, 0, FILE_, "/dup", 1)};
    const std::string m = messageOf([&] { VtMarvolinDao::insertVtPaths(d.db, batch); });
    // Only the start of the message is fixed; the rest is SQLite's own wording.
    EXPECT_EQ(m.rfind("sqlite3_step: ", 0), 0u) << m;
    VtMarvolinDao::Paths all;
    VtMarvolinDao::selectVtPaths(d.db, "", all);
    // The two rows before the failing one are kept. A caller that catches the error must not take
    // the batch for all-or-nothing.
    EXPECT_EQ(all.size(), 2u);
}

TEST(VtMarvolinDao, WideValuesAndNullCellsReadBack) {
    Db d;
    // 0xFFFFFFF0 is stored as -16 and has to be turned back into the unsigned value on reading.
    // The inode from row() wraps round to 84 here, so the next line replaces it with another value
    // above the signed range.
    auto p = row(0xFFFFFFF0u, -1, FILE_, "/big", 1);
    p->setInode(0x80000001u);
    VtMarvolinDao::insertVtPath(d.db, *p);
    // Plain SQL leaves the unnamed columns NULL, which the insert functions would not do for a row
    // made by row().
    SqliteAssistant::executeSql(d.db, "INSERT INTO VtPath (pathNo, pathAttrs, localName, "
                                      "fullname, isDirectory) VALUES (1, 128, 'a', 'a', 0)");
    SqliteAssistant::executeSql(d.db, "INSERT INTO VtPath (pathNo, pathAttrs, localName, "
                                      "fullname, isDirectory) VALUES (2, 128, 'b', 'b', 0)");
    SqliteAssistant::executeSql(d.db, "INSERT INTO VtPath (pathNo, pathAttrs, localName, "
                                      "fullname, isDirectory) VALUES (3, 'x', 'c', 'c', 0)");
    VtMarvolinDao::Paths all;
    // The row with a text in pathAttrs is the fourth in pathNo order (the wide number is
    // stored negative, so it comes first).
    EXPECT_EQ(messageOf([&] { VtMarvolinDao::selectVtPaths(d.db, "", all); }),
              "Field[pathAttrs] of rowIndex[3] not INTEGER type!");
    // The three rows read before the bad one stay in the list although the call threw.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->getPathNo(), 0xFFFFFFF0u);
    EXPECT_EQ(all[0]->getInode(), 0x80000001u);
    EXPECT_TRUE(all[1]->isNull(VtPath::ATTRFLAG_PATH_SIZE));
}

TEST(VtMarvolinDao, CachedStatementsFollowANewDatabase) {
    // Each round closes its database at the end of the body. Statements prepared in the first
    // round belong to a closed database by the second, so they must be prepared again.
    for (int round = 0; round < 3; round++) {
        Db d;
        VtMarvolinDao::insertVtPath(d.db, *row(0, -1, DIR, "/", 0));
        VtMarvolinDao::unfoldFatDirectory(d.db, 0);
        VtMarvolinDao::Paths all;
        VtMarvolinDao::selectVtPaths(d.db, "", all);
        ASSERT_EQ(all.size(), 1u);
        // Mark 1 proves that the update reached this round's database and not an earlier one.
        EXPECT_EQ(all[0]->getTemporaryMark(), 1u);
    }
}

} // namespace

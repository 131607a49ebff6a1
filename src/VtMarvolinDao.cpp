/*
 * Stores scanned paths in the SQLite table VtPath, derives VtExtensionStat from it, and reads both
 * back as objects. Writers take GLOBAL_DB_UPDATE_LOCK, then run either a cached prepared statement
 * or a fixed list of SQL texts through executeAll. Readers take no lock: they query into a
 * ResultSet, and translate turns its rows into objects, raising CommonException on a cell of the
 * wrong kind. The table has to be created before anything is inserted, and postProcess belongs
 * after the last insert because it computes its counts from the rows present at that moment.
 */
#include "VtMarvolinDao.h"

#include <sqlite3.h>

#include "CommonException.h"
#include "ResultSet.h"
#include "SqliteAssistant.h"

using velto::common::CommonException;
using velto::sqlite::baseapi::ColValue;
using velto::sqlite::baseapi::ResultSet;
using velto::sqlite::baseapi::SqliteAssistant;

namespace velto {
namespace marvolin {

// This mutex also guards insertCache and markCache, which the whole process shares. It is not
// recursive, so code already holding it must call the underscore helpers; calling a public write
// method from there would deadlock.
std::mutex GLOBAL_DB_UPDATE_LOCK;

namespace {

const char* const DAO_FILE = "src/VtMarvolinDao";

[[noreturn]] void fail(const std::string& message, const char* function, uint32_t line) {
    throw CommonException(CommonException::FAIL_GENERAL, message, DAO_FILE, function, line);
}

// A statement prepared once per database and reused through reset. It stays cached after
// the database is closed (the connection lingers until the statement is finalized, at the
// first use on another database).
template <size_t N> struct CachedStatement {
    sqlite3_stmt* statement = nullptr;
    // Connection the statement was prepared on, compared by address only. That is enough because
    // SQLite does not free a connection while one of its statements is unfinalized, so a new
    // connection cannot turn up at the same address.
    sqlite3* db = nullptr;
    // Bind positions in the order of the names given to prepare. SQLite numbers parameters from 1,
    // and 0 means the name does not occur in the SQL.
    int indexes[N] = {};

    // Leaves the statement ready for binding: reset if it already belongs to this database,
    // otherwise finalized and prepared again. The caller must hold GLOBAL_DB_UPDATE_LOCK until its
    // step is over, since another thread's prepare would reset or finalize the statement under it.
    void prepare(sqlite3* database, const char* sql, const char* const (&names)[N],
                 const char* function, uint32_t line) {
        if (statement != nullptr && db == database) {
            // SQLite refuses to bind to a statement that has been stepped and not reset, so the
            // reset has to come before the caller's binds.
            const int rc = sqlite3_reset(statement);
            if (rc != SQLITE_OK)
                fail(std::string("sqlite3_reset: ") + sqlite3_errstr(rc), function, line);
            return;
        }
        if (statement != nullptr)
            sqlite3_finalize(statement);
        // Both fields are emptied before the new prepare, so a failure below leaves an empty cache
        // and the next call prepares afresh instead of using a finalized statement.
        statement = nullptr;
        db = nullptr;
        const int rc = sqlite3_prepare_v2(database, sql, -1, &statement, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement);
            statement = nullptr;
            fail(std::string("sqlite3_prepare_v2: ") + sqlite3_errstr(rc), function, line);
        }
        db = database;
        // The names are looked up once per prepare, so each inserted row can bind by number
        // without searching for names again.
        for (size_t i = 0; i < N; i++)
            indexes[i] = sqlite3_bind_parameter_index(statement, names[i]);
    }

    // Runs a statement that returns no rows, which is why any code but SQLITE_DONE, even
    // SQLITE_ROW, is raised as a failure.
    void step(const char* function, uint32_t line) {
        const int rc = sqlite3_step(statement);
        if (rc != SQLITE_DONE)
            fail(std::string("sqlite3_step: ") + sqlite3_errstr(rc), function, line);
        // A reset keeps the bound values, so they are cleared here to keep one row's values out of
        // the next.
        sqlite3_clear_bindings(statement);
    }
};

const char* const INSERT_SQL =
    "INSERT INTO VtPath (pathNo, parentNo, pathAttrs, localName, extName, fullname, pathSize, "
    "lastModified, inode, isDirectory, isDeleted, subPathNum, subDirectoryNum, "
    "deletedSubPathNum, temporaryMark) VALUES (@pathNo, @parentNo, @pathAttrs, @localName, "
    "@extName, @fullname, @pathSize, @lastModified, @inode, @isDirectory, @isDeleted, "
    "@subPathNum, @subDirectoryNum, @deletedSubPathNum, @temporaryMark);";
// The order is a contract with _insertVtPath, which binds by position: at[0] is @pathNo and at[14]
// is @temporaryMark. A new column needs an entry here, in the INSERT text, in CREATE_VTPATH, a
// bind in _insertVtPath, a read in translate, and a larger array size here and in insertCache.
const char* const INSERT_PARAMETERS[15] = {
    "@pathNo",     "@parentNo",    "@pathAttrs",  "@localName",      "@extName",
    "@fullname",   "@pathSize",    "@lastModified", "@inode",        "@isDirectory",
    "@isDeleted",  "@subPathNum",  "@subDirectoryNum", "@deletedSubPathNum", "@temporaryMark"};
// pathNo is the primary key, so at most one row changes. A number with no row still ends in
// SQLITE_DONE and raises nothing.
const char* const MARK_SQL = "UPDATE VtPath SET temporaryMark = 1 WHERE pathNo = @pathNo;";
const char* const MARK_PARAMETERS[1] = {"@pathNo"};

// One statement per SQL text serves every database, so writes that alternate between two databases
// finalize and prepare again at each switch.
CachedStatement<15> insertCache;
CachedStatement<1> markCache;

// An INTEGER PRIMARY KEY is the row's own id in SQLite, so a second row with the same pathNo is
// rejected. The VARCHAR lengths are not enforced, and column names ignore case, which is why
// fullName here matches fullname elsewhere.
const char* const CREATE_VTPATH =
    "CREATE TABLE VtPath (pathNo INTEGER NOT NULL PRIMARY KEY, parentNo INTEGER, pathAttrs "
    "INTEGER NOT NULL, localName VARCHAR(128) NOT NULL, extName VARCHAR(16), fullName "
    "VARCHAR(512), pathSize BIGINT, lastModified BIGINT, inode INTEGER, isDirectory SMALLINT "
    "NOT NULL, isDeleted SMALLINT, subPathNum INTEGER, subDirectoryNum INTEGER, "
    "deletedSubPathNum INTEGER, temporaryMark BIGINT);";
const char* const CREATE_VTEXTENSIONSTAT =
    "CREATE TABLE VtExtensionStat (extName VARCHAR(16) NOT NULL PRIMARY KEY, totalFileNum "
    "INTEGER NOT NULL, deletedFileNum INTEGER NOT NULL, totalFileSize BIGINT NOT NULL, "
    "deletedFileSize BIGINT NOT NULL);";

sqlite3* handle(void* db) { return static_cast<sqlite3*>(db); }

// Binds one path to the cached INSERT and runs it; the caller holds the lock. The flag after each
// index is true for exactly the columns that translate accepts as NULL, so the two functions have
// to change together.
void _insertVtPath(void* db, const VtPath& p) {
    insertCache.prepare(handle(db), INSERT_SQL, INSERT_PARAMETERS, "_insertVtPath", __LINE__);
    sqlite3_stmt* s = insertCache.statement;
    const int* at = insertCache.indexes;
    // A field counts as NULL unless the path reports it as both valid and not null, so one that
    // was never set is treated like one explicitly set to null.
    auto isNull = [&p](uint64_t bit) { return !p.isValidAndNotNull(bit); };
    const bool attrsNull = isNull(VtPath::ATTRFLAG_PATH_ATTRS);
    // Unsigned 32-bit numbers are bound as int, so large ones are stored negative: 4294967295
    // becomes -1, and the cast back to uint32_t in translate restores 4294967295. SQL comparisons
    // and sorting see the negative value.
    SqliteAssistant::bindIntValueToField("pathNo", s, at[0], false,
                                         isNull(VtPath::ATTRFLAG_PATH_NO),
                                         static_cast<int>(p.getPathNo()));
    SqliteAssistant::bindIntValueToField("parentNo", s, at[1], true,
                                         isNull(VtPath::ATTRFLAG_PARENT_NO),
                                         static_cast<int>(p.getParentNo()));
    SqliteAssistant::bindIntValueToField("pathAttrs", s, at[2], false, attrsNull,
                                         p.getPathAttrs());
    SqliteAssistant::bindTextValueToField("localName", s, at[3], false,
                                          isNull(VtPath::ATTRFLAG_LOCAL_NAME), p.getLocalName());
    SqliteAssistant::bindTextValueToField("extName", s, at[4], true,
                                          isNull(VtPath::ATTRFLAG_EXT_NAME), p.getExtName());
    SqliteAssistant::bindTextValueToField("fullname", s, at[5], false,
                                          isNull(VtPath::ATTRFLAG_PATH_FULLNAME),
                                          p.getPathFullname());
    SqliteAssistant::bindInt64ValueToField("pathSize", s, at[6], true,
                                           isNull(VtPath::ATTRFLAG_PATH_SIZE),
                                           static_cast<long long>(p.getPathSize()));
    SqliteAssistant::bindInt64ValueToField("lastModified", s, at[7], true,
                                           isNull(VtPath::ATTRFLAG_LAST_MODIFIED),
                                           static_cast<long long>(p.getLastModified()));
    SqliteAssistant::bindIntValueToField("inode", s, at[8], true, isNull(VtPath::ATTRFLAG_INODE),
                                         static_cast<int>(p.getInode()));
    // isDirectory and isDeleted repeat two bits of pathAttrs as 0 or 1, so that the queries and
    // FatFoldIndex can use them as plain columns. They are null exactly when pathAttrs is, and
    // translate does not read them back because pathAttrs already carries both bits.
    const int32_t attrs = p.getPathAttrs();
    SqliteAssistant::bindIntValueToField("isDirectory", s, at[9], false, attrsNull,
                                         (attrs & VtPath::PATH_ATTR_DIRECTORY) != 0 ? 1 : 0);
    SqliteAssistant::bindIntValueToField("isDeleted", s, at[10], false, attrsNull,
                                         (attrs & VtPath::PATH_ATTR_DELETED) != 0 ? 1 : 0);
    SqliteAssistant::bindIntValueToField("subPathNum", s, at[11], true,
                                         isNull(VtPath::ATTRFLAG_SUBPATH_NUM),
                                         static_cast<int>(p.getSubPathNum()));
    SqliteAssistant::bindIntValueToField("subDirectoryNum", s, at[12], true,
                                         isNull(VtPath::ATTRFLAG_SUBDIRECTORY_NUM),
                                         static_cast<int>(p.getSubDirectoryNum()));
    SqliteAssistant::bindIntValueToField("deletedSubPathNum", s, at[13], true,
                                         isNull(VtPath::ATTRFLAG_DELETED_SUBPATH_NUM),
                                         static_cast<int>(p.getDeletedSubPathNum()));
    SqliteAssistant::bindInt64ValueToField("temporaryMark", s, at[14], true,
                                           isNull(VtPath::ATTRFLAG_TEMPORARY_MARK),
                                           static_cast<long long>(p.getTemporaryMark()));
    insertCache.step("_insertVtPath", __LINE__);
}

// Sets temporaryMark to 1 on the row of pathNo; the caller holds the lock.
void _unfoldFatDirectory(void* db, uint32_t pathNo) {
    markCache.prepare(handle(db), MARK_SQL, MARK_PARAMETERS, "_unfoldFatDirectory", __LINE__);
    // Uses the same cast to int as _insertVtPath, so a number above 2147483647 still matches the
    // negative key it was stored under.
    SqliteAssistant::bindIntValueToField("pathNo", markCache.statement, markCache.indexes[0],
                                         false, false, static_cast<int>(pathNo));
    markCache.step("_unfoldFatDirectory", __LINE__);
}

// Builds the start of an error message: column pathNo in row 3 gives "Field[pathNo] of
// rowIndex[3]", with rows counted from 0.
std::string rowText(const char* column, unsigned row) {
    return std::string("Field[") + column + "] of rowIndex[" + std::to_string(row) + "]";
}

// The cell of column in row: null (false) or of the kind asked (true); otherwise raised.
// withRowForType false gives the type message without the row index.
bool cell(const ResultSet& rs, unsigned row, const char* column, bool nullable, bool integer,
          bool withRowForType, std::shared_ptr<ColValue>& value) {
    // value is replaced even when the answer is false, and then holds a null cell, so callers read
    // it only after true or for a column that may not be null.
    value = rs.getValue(row, column);
    // Null is tested before the type, so a NULL in a nullable column is an ordinary answer and not
    // a type error.
    if (value->isNull()) {
        if (!nullable)
            fail(rowText(column, row) + " is NULL!", "translate", __LINE__);
        return false;
    }
    // A declared column type does not bind SQLite, which can keep text in an INTEGER column, so
    // every cell is checked. Nothing is converted here.
    if (integer ? !value->isInteger() : !value->isText()) {
        const std::string kind = integer ? " not INTEGER type!" : " not TEXT type!";
        fail((withRowForType ? rowText(column, row) : std::string("Field[") + column + "]") + kind,
             "translate", __LINE__);
    }
    return true;
}

// Builds one VtPath per row, finding cells by column name, so column order does not matter but
// every column read here must be in the result. If a cell is refused, the exception leaves in
// paths the rows completed before it.
void translate(const ResultSet& rs, VtMarvolinDao::Paths& paths) {
    paths.clear();
    std::shared_ptr<ColValue> v;
    for (unsigned row = 0; row < rs.getRowsNum(); row++) {
        auto path = std::make_shared<VtPath>();
        cell(rs, row, "pathNo", false, true, true, v);
        path->setPathNo(static_cast<uint32_t>(v->getIntegerValue()));
        if (cell(rs, row, "parentNo", true, true, true, v))
            path->setParentNo(static_cast<uint32_t>(v->getIntegerValue()));
        else
            path->setNullValue(VtPath::ATTRFLAG_PARENT_NO);
        cell(rs, row, "pathAttrs", false, true, true, v);
        path->setPathAttrs(static_cast<int32_t>(v->getIntegerValue()));
        cell(rs, row, "localName", false, false, false, v);
        path->setLocalName(v->getTextValue());
        if (cell(rs, row, "extName", true, false, false, v))
            path->setExtName(v->getTextValue());
        else
            path->setNullValue(VtPath::ATTRFLAG_EXT_NAME);
        cell(rs, row, "fullname", false, false, false, v);
        path->setPathFullname(v->getTextValue());
        struct Number {
            const char* column;
            uint64_t bit;
            void (*set)(VtPath&, long long);
        };
        // The nullable numeric columns differ only in name, flag bit and setter, so they share one
        // loop. The lambdas capture nothing, which lets them be stored as plain function pointers,
        // and each casts to the width of its own field.
        static const Number numbers[] = {
            {"pathSize", VtPath::ATTRFLAG_PATH_SIZE,
             [](VtPath& p, long long x) { p.setPathSize(static_cast<uint64_t>(x)); }},
            {"lastModified", VtPath::ATTRFLAG_LAST_MODIFIED,
             [](VtPath& p, long long x) { p.setLastModified(static_cast<uint64_t>(x)); }},
            {"inode", VtPath::ATTRFLAG_INODE,
             [](VtPath& p, long long x) { p.setInode(static_cast<uint32_t>(x)); }},
            {"subPathNum", VtPath::ATTRFLAG_SUBPATH_NUM,
             [](VtPath& p, long long x) { p.setSubPathNum(static_cast<uint32_t>(x)); }},
            {"subDirectoryNum", VtPath::ATTRFLAG_SUBDIRECTORY_NUM,
             [](VtPath& p, long long x) { p.setSubDirectoryNum(static_cast<uint32_t>(x)); }},
            {"deletedSubPathNum", VtPath::ATTRFLAG_DELETED_SUBPATH_NUM,
             [](VtPath& p, long long x) { p.setDeletedSubPathNum(static_cast<uint32_t>(x)); }},
            {"temporaryMark", VtPath::ATTRFLAG_TEMPORARY_MARK,
             [](VtPath& p, long long x) { p.setTemporaryMark(static_cast<uint64_t>(x)); }},
        };
        // NULL is recorded with setNullValue and not as 0, so an unknown size stays distinct from
        // an empty file.
        for (const Number& n : numbers) {
            if (cell(rs, row, n.column, true, true, true, v))
                n.set(*path, v->getIntegerValue());
            else
                path->setNullValue(n.bit);
        }
        paths.push_back(path);
    }
}

// Every column is required here, matching the NOT NULL columns of VtExtensionStat, so a NULL in
// any of them raises.
void translate(const ResultSet& rs, VtMarvolinDao::ExtensionStats& stats) {
    stats.clear();
    std::shared_ptr<ColValue> v;
    for (unsigned row = 0; row < rs.getRowsNum(); row++) {
        auto stat = std::make_shared<VtExtensionStat>();
        cell(rs, row, "extName", false, false, true, v);
        stat->setExtName(v->getTextValue());
        cell(rs, row, "totalFileNum", false, true, true, v);
        stat->setTotalFileNum(static_cast<uint32_t>(v->getIntegerValue()));
        cell(rs, row, "deletedFileNum", false, true, true, v);
        stat->setDeletedFileNum(static_cast<uint32_t>(v->getIntegerValue()));
        cell(rs, row, "totalFileSize", false, true, true, v);
        stat->setTotalFileSize(static_cast<uint64_t>(v->getIntegerValue()));
        cell(rs, row, "deletedFileSize", false, true, true, v);
        stat->setDeletedFileSize(static_cast<uint64_t>(v->getIntegerValue()));
        stats.push_back(stat);
    }
}

// Row 0 of column as a number; a NULL (an empty sum) counts as 0.
uint64_t firstNumber(const ResultSet& rs, const char* column) {
    if (rs.getRowsNum() == 0)
        return 0;
    std::shared_ptr<ColValue> v = rs.getValue(0, column);
    // sum() over no rows yields NULL, while count() yields 0. Any other non-integer value is also
    // answered as 0 and not raised.
    return v->isInteger() ? static_cast<uint64_t>(v->getIntegerValue()) : 0;
}

// Runs the statements in order under one hold of the lock, so no other writer of this class gets
// in between. No transaction is opened, because SQLite does not allow synchronous to change inside
// one; statements that ran before a failing one therefore keep their effect.
void executeAll(void* db, std::initializer_list<const char*> statements) {
    std::lock_guard<std::mutex> lock(GLOBAL_DB_UPDATE_LOCK);
    for (const char* sql : statements)
        SqliteAssistant::executeSql(db, sql);
}

} // namespace

// page_size only takes effect while the database is still empty, so it has to precede CREATE
// TABLE. With synchronous off and the journal in memory, bulk inserts are faster, but a crash
// during them can corrupt the file; postProcess later sets NORMAL and TRUNCATE.
void VtMarvolinDao::createVtPathTable(void* db) {
    executeAll(db, {"PRAGMA synchronous = OFF", "PRAGMA journal_mode = MEMORY",
                    "PRAGMA temp_store = MEMORY", "PRAGMA page_size = 4096", CREATE_VTPATH});
}

// Lets a query on isDirectory and temporaryMark avoid scanning the whole table, at the price of
// index upkeep on each insert and each unfoldFatDirectory. SQLite rejects a second creation, while
// dropFatFoldIndex tolerates an absent index.
void VtMarvolinDao::createFatFoldIndex(void* db) {
    executeAll(db, {"CREATE INDEX FatFoldIndex ON VtPath (isDirectory, temporaryMark);"});
}

void VtMarvolinDao::dropFatFoldIndex(void* db) {
    executeAll(db, {"DROP INDEX IF EXISTS FatFoldIndex;"});
}

// Unless the caller has a transaction open, each call commits on its own; insertVtPaths is the
// cheaper way to store many rows.
void VtMarvolinDao::insertVtPath(void* db, const VtPath& path) {
    std::lock_guard<std::mutex> lock(GLOBAL_DB_UPDATE_LOCK);
    _insertVtPath(db, path);
}

// Every pointer in paths must be non-null, since each is dereferenced. With pathNo 1, 2, 2, 3 the
// third insert breaks the primary key: 1 and 2 are committed, 3 is never tried, and the exception
// reaches the caller.
void VtMarvolinDao::insertVtPaths(void* db, Paths& paths) {
    std::lock_guard<std::mutex> lock(GLOBAL_DB_UPDATE_LOCK);
    // Grouping the rows in one transaction spares a commit per row.
    sqlite3_exec(handle(db), "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
    try {
        for (const std::shared_ptr<VtPath>& path : paths)
            _insertVtPath(db, *path);
    } catch (...) {
        // Also on an allocation failure: what was inserted stays committed.
        sqlite3_exec(handle(db), "END TRANSACTION;", nullptr, nullptr, nullptr);
        // Rethrown only after the transaction has ended, so the connection is not left inside it
        // for the next caller.
        throw;
    }
    sqlite3_exec(handle(db), "END TRANSACTION;", nullptr, nullptr, nullptr);
}

void VtMarvolinDao::unfoldFatDirectory(void* db, uint32_t pathNo) {
    std::lock_guard<std::mutex> lock(GLOBAL_DB_UPDATE_LOCK);
    _unfoldFatDirectory(db, pathNo);
}

// ParentDirectoryIndex is created before the counts because each directory's subqueries search by
// parentNo, and without it each would scan the whole table. A directory with three children, one a
// live directory and one a deleted file, gets subPathNum 3, subDirectoryNum 1 and
// deletedSubPathNum 1. Rows inserted later are not counted until this runs again.
void VtMarvolinDao::postProcess(void* db) {
    // The extension figures are assembled in VtExtensionStat1. The LEFT JOIN keeps extensions with
    // no deleted file but leaves their deleted figures NULL, so these are set to 0 before the copy
    // into the NOT NULL columns of VtExtensionStat. Three txt files of 10, 20 and 30 bytes with
    // the second deleted give 3 files, 1 deleted, 60 bytes and 20 deleted bytes. Grouping is
    // case-sensitive, so JPG and jpg get separate rows.
    executeAll(
        db,
        {"PRAGMA synchronous = NORMAL", "PRAGMA journal_mode = TRUNCATE",
         "CREATE INDEX IF NOT EXISTS ParentDirectoryIndex ON VtPath (parentNo);",
         "CREATE INDEX IF NOT EXISTS ExtNameIndex ON VtPath (extName);",
         "UPDATE VtPath SET subPathNum = (SELECT count(1) FROM VtPath B WHERE B.parentNo = "
         "VtPath.pathNo) WHERE isDirectory = 1;",
         "UPDATE VtPath SET subDirectoryNum = (SELECT count(1) FROM VtPath B WHERE (B.parentNo "
         "= VtPath.pathNo) AND (B.isDirectory = 1)) WHERE isDirectory = 1;",
         "UPDATE VtPath SET deletedSubPathNum = (SELECT count(1) FROM VtPath B WHERE "
         "(B.parentNo = VtPath.pathNo) AND (B.isDeleted = 1)) WHERE isDirectory = 1;",
         "CREATE TABLE VtExtensionStat1 AS SELECT * FROM "
         "(SELECT extName, count(1) AS totalFileNum, SUM(pathSize) AS totalFileSize FROM VtPath "
         "WHERE (extName NOTNULL) AND (isDirectory = 0) GROUP BY extName) A "
         "LEFT JOIN "
         "(SELECT extName AS extName1, count(1) AS deletedFileNum, sum(pathSize) AS "
         "deletedFileSize FROM VtPath WHERE (extName NOTNULL) AND (isDirectory = 0) AND "
         "(isDeleted = 1) GROUP BY extName) B "
         "ON A.extName = B.extName1;",
         "UPDATE VtExtensionStat1 SET deletedFileNum = 0, deletedFileSize = 0 WHERE extName1 "
         "ISNULL;",
         "DROP TABLE IF EXISTS VtExtensionStat;", CREATE_VTEXTENSIONSTAT,
         "INSERT INTO VtExtensionStat SELECT extName, totalFileNum, deletedFileNum, "
         "totalFileSize, deletedFileSize FROM VtExtensionStat1;",
         "DROP TABLE IF EXISTS VtExtensionStat1;"});
}

// The clause is appended as it stands, so it must begin with its own keyword: "WHERE parentNo = 5"
// gives "SELECT * FROM VtPath WHERE parentNo = 5;". An empty clause selects every row.
void VtMarvolinDao::selectVtPaths(void* db, const std::string& clause, Paths& paths) {
    const std::string sql =
        std::string("SELECT * FROM VtPath") + (clause.empty() ? "" : " " + clause) + ";";
    ResultSet rs;
    // Cleared before the query as well as in translate, so that a query that throws leaves an
    // empty list and not the previous answer.
    paths.clear();
    SqliteAssistant::query(db, 0, sql, rs);
    translate(rs, paths);
}

// Needs postProcess to have run on this database, since that is what creates and fills
// VtExtensionStat.
void VtMarvolinDao::selectVtExtensionStats(void* db, ExtensionStats& stats) {
    ResultSet rs;
    stats.clear();
    SqliteAssistant::query(db, 0, "SELECT * FROM VtExtensionStat", rs);
    translate(rs, stats);
}

// Runs four separate queries without the lock, so the figures agree with each other only if
// nothing writes meanwhile. Totals include deleted entries: files of 10, 20 and 30 bytes with the
// second deleted, plus one directory, give 3 files, 60 bytes, 1 deleted file, 20 deleted bytes, 4
// paths and 1 directory.
void VtMarvolinDao::statVtPaths(void* db, PathStats& stats) {
    stats.clear();
    {
        ResultSet rs;
        SqliteAssistant::query(db, 0,
                               "SELECT count(1) AS totalFileNum, sum(pathSize) AS totalFileSize "
                               "FROM VtPath WHERE isDirectory = 0;",
                               rs);
        stats["TotalFileNum"] = firstNumber(rs, "totalFileNum");
        stats["TotalFileSize"] = firstNumber(rs, "totalFileSize");
    }
    {
        ResultSet rs;
        SqliteAssistant::query(db, 0,
                               "SELECT count(1) AS totalDeletedFileNum, sum(pathSize) AS "
                               "totalDeletedFileSize FROM VtPath WHERE (isDirectory = 0) AND "
                               "(isDeleted = 1);",
                               rs);
        // With no deleted files the count is 0 and the sum is NULL, which firstNumber turns into
        // 0, so both keys are still present.
        stats["TotalDeletedFileNum"] = firstNumber(rs, "totalDeletedFileNum");
        stats["TotalDeletedFileSize"] = firstNumber(rs, "totalDeletedFileSize");
    }
    {
        ResultSet rs;
        SqliteAssistant::query(db, 0, "SELECT count(1) AS totalPathNum FROM VtPath;", rs);
        stats["TotalPathNum"] = firstNumber(rs, "totalPathNum");
    }
    {
        ResultSet rs;
        SqliteAssistant::query(
            db, 0, "SELECT count(1) AS totalDirectoryNum FROM VtPath WHERE isDirectory = 1;", rs);
        stats["TotalDirectoryNum"] = firstNumber(rs, "totalDirectoryNum");
    }
}

} // namespace marvolin
} // namespace velto

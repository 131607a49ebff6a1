/*
 * Runs the SQLite wrapper against real databases, in memory and on disk, and compares values, row
 * counts and full error texts. Tests on the Database fixture get a fresh in-memory database that
 * is closed after the body; the plain tests open and close their own handles. Results travel from
 * a query into a ResultSet, which hands out ColValue objects by row and column. Expected failures
 * run as lambdas through one helper that checks the exception's origin and returns its message for
 * comparison.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "CommonException.h"
#include "ResultSet.h"
#include "SqliteAssistant.h"
#include "TempDir.h"

using velto::common::CommonException;
using velto::sqlite::baseapi::ColValue;
using velto::sqlite::baseapi::ResultSet;
using velto::sqlite::baseapi::SqliteAssistant;

namespace {

// Returns the message so that the caller can compare it in a single EXPECT_EQ. ADD_FAILURE is used
// because the fatal gtest macros return nothing and so do not compile in a function that returns a
// string.
std::string failureOf(const std::function<void()>& call, const std::string& file,
                      const std::string& function) {
    try {
        call();
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_EQ(e.getFilename(), file);
        EXPECT_EQ(e.getFunctionName(), function);
        EXPECT_GT(e.getLineNo(), 0u);
        return e.getMessage();
    }
    ADD_FAILURE() << function << " did not raise";
    return "";
}

std::string sqliteFailure(const std::function<void()>& call, const std::string& function) {
    return failureOf(call, "src/SqliteAssistant", function);
}

std::string setFailure(const std::function<void()>& call, const std::string& function) {
    return failureOf(call, "src/ResultSet", function);
}

// Goes through the stream operator, so it tests the display form of a value and not its stored
// type.
std::string textOf(const ColValue& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

// The handle is opened before each test body and closed after it, so statements a body prepares
// itself must be finalized by the time the body ends.
class Database : public testing::Test {
protected:
    void SetUp() override { db = SqliteAssistant::openDatabase(":memory:"); }
    void TearDown() override { EXPECT_EQ(SqliteAssistant::closeDatabase(db), 0); }

    // Row 2 holds an empty blob and row 3 a NULL one, so the tests can tell the two apart. Row 2
    // also has NULL in the text and real columns.
    void fill() {
        SqliteAssistant::executeSql(db,
            "CREATE TABLE t(id INTEGER, fullName TEXT, size REAL, data BLOB);"
            "INSERT INTO t VALUES(1, 'one', 1.5, x'00AB');"
            "INSERT INTO t VALUES(2, NULL, NULL, x'');"
            "INSERT INTO t VALUES(3, 'three', 2.0, NULL);");
    }

    // Handles are untyped in the wrapper's interface; a test that calls SQLite directly casts this
    // back to sqlite3*.
    void* db = nullptr;
};

TEST_F(Database, QueryReadsEveryStorageClass) {
    fill();
    ResultSet rs;
    // A row limit of 0 means no limit, so all three rows are read. The computed column shows that
    // an alias works as a name just like a table column.
    SqliteAssistant::query(db, 0, "SELECT id, fullName, size, data, id * 2 AS twice FROM t ORDER BY id", rs);
    // These are ASSERTs because the reads below index into the rows; going on with fewer would
    // only add misleading failures.
    ASSERT_EQ(rs.getRowsNum(), 3u);
    ASSERT_EQ(rs.getColsNum(), 5u);
    EXPECT_EQ(rs.getColNamesRef(), (std::vector<std::string>{"id", "fullName", "size", "data", "twice"}));

    // Column names are looked up without regard to case, while getColNamesRef keeps the spelling
    // of the query.
    EXPECT_TRUE(rs.getValue(0, "ID")->isInteger());
    EXPECT_EQ(rs.getValue(0, "id")->getIntegerValue(), 1);
    EXPECT_EQ(rs.getValue(0, "fullname")->getTextValue(), "one");
    EXPECT_EQ(rs.getValue(0, "FULLNAME")->getTextValue(), "one");
    EXPECT_DOUBLE_EQ(rs.getValue(0, "size")->getRealValue(), 1.5);
    EXPECT_TRUE(rs.getValue(0, 2)->isReal());
    EXPECT_EQ(rs.getValue(2, "Twice")->getIntegerValue(), 6);

    const auto blob = rs.getValue(0, "data");
    ASSERT_TRUE(blob->isBlob());
    EXPECT_EQ(blob->getBlobValue().second, 2u);
    EXPECT_EQ(blob->getBlobValue().first[1], 0xAB);
    // A blob prints as lowercase hex, two digits a byte, with leading zeros kept: 0x00 0xAB gives
    // "00ab".
    EXPECT_EQ(textOf(*blob), "00ab");

    // A blob of length zero stays a blob: it prints as empty text, whereas a NULL prints as
    // "<NULL>".
    const auto emptyBlob = rs.getValue(1, "data");
    ASSERT_TRUE(emptyBlob->isBlob());
    EXPECT_EQ(emptyBlob->getBlobValue().second, 0u);
    EXPECT_EQ(textOf(*emptyBlob), "");
    EXPECT_TRUE(rs.getValue(1, "fullName")->isNull());
    EXPECT_EQ(textOf(*rs.getValue(1, 1)), "<NULL>");
    EXPECT_TRUE(rs.getValue(2, "data")->isNull());

    // The list holds one value per row, in row order, so index 2 is the row with id 3.
    const auto ids = rs.listColValues("Id");
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[2]->getIntegerValue(), 3);
    EXPECT_EQ(rs.listColValues(1)[0]->getTextValue(), "one");

    // Values outlive the set they came from.
    rs.clear();
    EXPECT_EQ(rs.getColsNum(), 0u);
    EXPECT_EQ(rs.getRowsNum(), 0u);
    EXPECT_EQ(blob->getBlobValue().first[0], 0x00);
    EXPECT_EQ(ids[0]->getIntegerValue(), 1);
}

TEST_F(Database, RowLimitAndStatementsWithoutColumns) {
    fill();
    // The same set is used for the following queries without a clear between them: each query
    // replaces the earlier contents, so the counts go 1, 2, 3 and do not add up.
    ResultSet rs;
    SqliteAssistant::query(db, 1, "SELECT id FROM t ORDER BY id", rs);
    EXPECT_EQ(rs.getRowsNum(), 1u);
    SqliteAssistant::query(db, 2, "SELECT id FROM t ORDER BY id", rs);
    EXPECT_EQ(rs.getRowsNum(), 2u);
    SqliteAssistant::query(db, 0, "SELECT id FROM t", rs);
    EXPECT_EQ(rs.getRowsNum(), 3u);

    // An INSERT runs to its end and leaves nothing; only the first statement runs.
    SqliteAssistant::query(db, 0, "INSERT INTO t(id) VALUES(4); INSERT INTO t(id) VALUES(5)", rs);
    EXPECT_EQ(rs.getColsNum(), 0u);
    EXPECT_EQ(rs.getRowsNum(), 0u);
    // Three filled rows and the one with id 4 make 4; a count of 5 would mean that the second
    // INSERT ran too. The integer comes back as text.
    EXPECT_EQ(SqliteAssistant::queryTextValuesFromSingleField(db, 0, "SELECT count(*) FROM t"),
              std::vector<std::string>{"4"});

    // Blank text prepares to no statement: nothing runs, nothing is read.
    SqliteAssistant::query(db, 0, "  ", rs);
    EXPECT_EQ(rs.getColsNum(), 0u);

    // The limit of 2 stops after the row whose name is NULL, and that NULL is returned as an empty
    // string. A caller of this method can't tell it from a stored empty text.
    EXPECT_EQ(SqliteAssistant::queryTextValuesFromSingleField(db, 2, "SELECT fullName FROM t ORDER BY id"),
              (std::vector<std::string>{"one", ""}));
    EXPECT_EQ(SqliteAssistant::queryTextValuesFromSingleField(db, 0, "SELECT id FROM t WHERE id > 9"),
              std::vector<std::string>{});
}

TEST_F(Database, ColumnNamesDifferingInCase) {
    ResultSet rs;
    SqliteAssistant::query(db, 0, "SELECT 1 AS a, 2 AS A", rs);
    EXPECT_EQ(rs.getColNamesRef(), (std::vector<std::string>{"a", "A"}));
    // A name that fits two columns gives the first one, even if the second is spelled exactly as
    // asked. The value 2 is reached by index.
    EXPECT_EQ(rs.getValue(0, "A")->getIntegerValue(), 1);
    EXPECT_EQ(rs.getValue(0, 1)->getIntegerValue(), 2);
}

TEST_F(Database, ResultSetErrorsAndDisplay) {
    ResultSet empty;
    // The second number in these messages is the count, so valid indexes run from 0 to one below
    // it.
    EXPECT_EQ(setFailure([&] { empty.getColName(0); }, "getColName"), "colIndex[0] overflow[0]!");
    EXPECT_EQ(setFailure([&] { empty.getValue(0, "size"); }, "getValue"), "colName[size] not exist!");

    SqliteAssistant::executeSql(db, "CREATE TABLE n(a, b, c)");
    ResultSet noRows;
    // A SELECT without rows still fills in the column names, so column checks work with three
    // columns here.
    SqliteAssistant::query(db, 0, "SELECT * FROM n", noRows);
    EXPECT_TRUE(noRows.listColValues(0).empty());
    EXPECT_EQ(setFailure([&] { noRows.getColName(3); }, "getColName"), "colIndex[3] overflow[3]!");
    // With no rows and an unknown name, the error is about the name: the column is resolved before
    // the row. The known name "b" gets past that step and fails in getRowRef.
    EXPECT_EQ(setFailure([&] { noRows.getValue(0, "size"); }, "getValue"), "colName[size] not exist!");
    EXPECT_EQ(setFailure([&] { noRows.getValue(0, "b"); }, "getRowRef"), "rowIndex[0] overflow[0]!");
    EXPECT_EQ(setFailure([&] { noRows.listColValues(3); }, "listColValues"), "colIndex[3] overflow[3]!");
    EXPECT_EQ(setFailure([&] { noRows.listColValues("zz"); }, "listColValues"), "colName[zz] not exist!");

    ResultSet five;
    SqliteAssistant::query(db, 0,
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5) SELECT x FROM c", five);
    ASSERT_EQ(five.getRowsNum(), 5u);
    // Five rows have indexes 0 to 4, so 5 is the first one refused; row 4 with column 1 passes the
    // row check and fails on the column.
    EXPECT_EQ(setFailure([&] { five.getValue(5, 0); }, "getRowRef"), "rowIndex[5] overflow[5]!");
    EXPECT_EQ(setFailure([&] { five.getValue(4, 1); }, "getValue"), "colIndex[1] overflow[1]!");
    EXPECT_EQ(five.getColName(0), "x");
    EXPECT_EQ(five.getRowRef(4)[0]->getIntegerValue(), 5);

    ResultSet ab;
    SqliteAssistant::query(db, 0, "SELECT 1 AS a, NULL AS b", ab);
    std::ostringstream table, record, header;
    // Mode 1 prints a tab-separated table under a header line. Mode 0 prints one "name: value"
    // line per column and a blank line after the record.
    ab.display(table, 1);
    EXPECT_EQ(table.str(), "a\tb\n1\t<NULL>\n");
    ab.display(record, 0);
    EXPECT_EQ(record.str(), "a: 1\nb: <NULL>\n\n");
    // Despite the method's name, the output is the header line of column names and not a number.
    ab.displayColsNum(header);
    EXPECT_EQ(header.str(), "a\tb\n");
}

TEST(ColValue, ConstructionCopyAndTextForms) {
    std::shared_ptr<uint8_t[]> bytes(new uint8_t[2]{0x00, 0xAB});
    const ColValue blob(bytes, 2);
    ColValue copy(blob);
    EXPECT_EQ(copy.getBlobValue().first.get(), bytes.get()); // shared, not copied
    ColValue assigned;
    EXPECT_TRUE(assigned.isNull());
    assigned = blob;
    // Self-assignment must keep the buffer and its owner count as they were.
    assigned = assigned;
    EXPECT_TRUE(assigned.isBlob());
    // The four owners are bytes, blob, copy and assigned. The check has to come before the table
    // below, which stores one more copy of blob.
    EXPECT_EQ(bytes.use_count(), 4);

    struct Case {
        ColValue value;
        std::string text;
    } cases[] = {
        {ColValue(), "<NULL>"},
        {ColValue(-42LL), "-42"},
        {ColValue(2.5), "2.5"},
        {ColValue(std::string("txt")), "txt"},
        {ColValue(std::string()), ""},
        {blob, "00ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(textOf(c.value), c.text);
    // An empty string stays a text value and does not turn into NULL, although a blob or text of
    // no length prints the same.
    EXPECT_TRUE(ColValue(std::string()).isText());
    EXPECT_TRUE(ColValue(1LL).isInteger());
    EXPECT_TRUE(ColValue(1.0).isReal());
}

// The two flags after the parameter index are "may be NULL" and "is NULL". (false, false) binds
// the value, (true, true) binds NULL and ignores the value, and (false, true) is refused.
TEST_F(Database, BindsWithNotNullCheck) {
    SqliteAssistant::executeSql(db, "CREATE TABLE b(i INTEGER, j INTEGER, s TEXT)");
    sqlite3_stmt* raw = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(static_cast<sqlite3*>(db), "INSERT INTO b VALUES(:i, :j, :s)", -1, &raw, nullptr),
              SQLITE_OK);
    // Finalizes the statement on each way out of the body, including an ASSERT that returns early,
    // and so before the fixture closes the database.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    const int pi = sqlite3_bind_parameter_index(raw, ":i");
    const int pj = sqlite3_bind_parameter_index(raw, ":j");
    const int ps = sqlite3_bind_parameter_index(raw, ":s");

    // Values travel as parameters, so quotes and SQL in a text are just text.
    SqliteAssistant::bindIntValueToField("i", raw, pi, false, false, -7);
    // 1 << 40 does not fit in 32 bits, so a narrowing step on the way in or out would change it.
    SqliteAssistant::bindInt64ValueToField("j", raw, pj, false, false, 1LL << 40);
    {
        std::string text = "x'); DROP TABLE b; --";
        // The text is overwritten right after the bind and before the step. The row must still
        // hold the first text, which proves that SQLite took its own copy.
        SqliteAssistant::bindTextValueToField("s", raw, ps, false, false, text);
        text.assign(30, 'z'); // the bound copy belongs to SQLite
    }
    ASSERT_EQ(sqlite3_step(raw), SQLITE_DONE);
    // SQLite refuses new bindings on a statement that has been stepped and not reset. A reset
    // keeps the old bindings, so all three are set again for the second row.
    sqlite3_reset(raw);

    SqliteAssistant::bindIntValueToField("i", raw, pi, true, true, 99);
    SqliteAssistant::bindInt64ValueToField("j", raw, pj, true, true, 99);
    // The text has 8 characters with a NUL in the fourth place and reads back as "cut": what
    // follows a NUL does not survive the round trip.
    SqliteAssistant::bindTextValueToField("s", raw, ps, false, false, std::string("cut\0here", 8));
    ASSERT_EQ(sqlite3_step(raw), SQLITE_DONE);
    sqlite3_reset(raw);

    ResultSet rs;
    SqliteAssistant::query(db, 0, "SELECT i, j, s FROM b ORDER BY rowid", rs);
    ASSERT_EQ(rs.getRowsNum(), 2u);
    EXPECT_EQ(rs.getValue(0, "i")->getIntegerValue(), -7);
    EXPECT_EQ(rs.getValue(0, "j")->getIntegerValue(), 1LL << 40);
    EXPECT_EQ(rs.getValue(0, "s")->getTextValue(), "x'); DROP TABLE b; --");
    EXPECT_TRUE(rs.getValue(1, "i")->isNull());
    EXPECT_TRUE(rs.getValue(1, "j")->isNull());
    EXPECT_EQ(rs.getValue(1, "s")->getTextValue(), "cut");

    // The statement was reset above, so these binds fail for their own reasons and not because it
    // is still in use. Parameters count from 1 and there are three, so 0 and 9 are both out of
    // range. 0 is also what sqlite3_bind_parameter_index returns for an unknown name.
    struct Refusal {
        std::function<void()> call;
        std::string function, message;
    } refusals[] = {
        {[&] { SqliteAssistant::bindIntValueToField("i", raw, pi, false, true, 1); }, "bindIntValueToField",
         "Bind[i] ERROR: NOT NULL!"},
        {[&] { SqliteAssistant::bindInt64ValueToField("j", raw, pj, false, true, 1); }, "bindInt64ValueToField",
         "Bind[j] ERROR: NOT NULL!"},
        {[&] { SqliteAssistant::bindTextValueToField("s", raw, ps, false, true, "v"); }, "bindTextValueToField",
         "Bind[s] ERROR: NOT NULL!"},
        {[&] { SqliteAssistant::bindIntValueToField("q", raw, 9, false, false, 1); }, "bindIntValueToField",
         "Bind[q] ERROR: column index out of range!"},
        {[&] { SqliteAssistant::bindTextValueToField("q", raw, 0, true, true, ""); }, "bindTextValueToField",
         "Bind[q] ERROR: column index out of range!"},
    };
    // The messages carry the column name passed as the first argument, not one read from the
    // statement: "q" is no parameter of it.
    for (const Refusal& r : refusals) EXPECT_EQ(sqliteFailure(r.call, r.function), r.message);
}

TEST_F(Database, ErrorTexts) {
    ResultSet rs;
    SqliteAssistant::query(db, 0, "SELECT 1 AS kept", rs);
    // A prepare error shows the SQL in brackets first and SQLite's reason after it; executeSql,
    // tested below, puts the reason first.
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::query(db, 0, "SELEC 1", rs); }, "query"),
              "Prepare statement[SELEC 1]: near \"SELEC\": syntax error");
    EXPECT_EQ(rs.getColName(0), "kept"); // a failed prepare leaves the set as it was

    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::executeSql(db, "CREATE TABLE"); }, "executeSql"),
              "incomplete input[CREATE TABLE]");
    SqliteAssistant::executeSql(db, "CREATE TABLE u(v INTEGER UNIQUE); INSERT INTO u VALUES(1)");
    // The value 1 is already in the UNIQUE column, so the step gives SQLITE_CONSTRAINT, which is
    // 19. Unlike a prepare error, this message has the code and no SQL.
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::query(db, 0, "INSERT INTO u VALUES(1)", rs); }, "query"),
              "Step return code[19]!");

    // A step failure keeps the names and the rows read before it.
    SqliteAssistant::executeSql(db, "CREATE TABLE w(x); INSERT INTO w VALUES(1), (2), ('bad')");
    // Rows 1 and 2 pass through the ELSE branch. The third row is text, so json('{') is evaluated
    // and raises an error, which stops the query with two rows already in the set.
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::query(db, 0,
                  "SELECT CASE WHEN typeof(x) = 'text' THEN json('{') ELSE x END AS y FROM w ORDER BY rowid", rs); },
                  "query"),
              "Step return code[1]!");
    EXPECT_EQ(rs.getColName(0), "y");
    EXPECT_EQ(rs.getRowsNum(), 2u);

    // Two columns and no columns are both refused, with the same wording; the number in brackets
    // tells them apart.
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::queryTextValuesFromSingleField(db, 0, "SELECT 1, 2"); },
                            "queryTextValuesFromSingleField"),
              "Query columns[2] more than 1!");
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::queryTextValuesFromSingleField(db, 0, "CREATE TABLE z(a)"); },
                            "queryTextValuesFromSingleField"),
              "Query columns[0] more than 1!");
    // The exception names this method and not "query", so it prepares the statement itself and
    // reports the error under its own name.
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::queryTextValuesFromSingleField(db, 0, "SELEC"); },
                            "queryTextValuesFromSingleField"),
              "Prepare statement[SELEC]: near \"SELEC\": syntax error");
}

TEST_F(Database, PragmasOnMemory) {
    EXPECT_EQ(SqliteAssistant::getJournalModeOfSchema(db, "main"), "memory");
    // Starting from 9 shows that the call sets each of the three outputs. SQLite reports -1 for
    // both frame counts when the database is not in WAL mode.
    long long busy = 9, log = 9, checkpointed = 9;
    SqliteAssistant::walCheckpoint(db, "main", busy, log, checkpointed);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(log, -1);
    EXPECT_EQ(checkpointed, -1);
    // The schema name is put in double quotes with inner quotes doubled, so no"such becomes
    // "no""such" and can't end the identifier early. Calling rfind with position 0 tests for a
    // prefix, which leaves SQLite's own reason out of the comparison.
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::getJournalModeOfSchema(db, "no\"such"); }, "query")
                  .rfind("Prepare statement[PRAGMA \"no\"\"such\".journal_mode]: ", 0),
              0u);

    // Without an encryption extension the key pragmas change nothing.
    SqliteAssistant::executeSql(db, "CREATE TABLE k(v); INSERT INTO k VALUES('still here')");
    SqliteAssistant::encryptDatabase(db, "it's secret");
    SqliteAssistant::decryptDatabase(db, "it's secret");
    EXPECT_EQ(SqliteAssistant::queryTextValuesFromSingleField(db, 0, "SELECT v FROM k"),
              std::vector<std::string>{"still here"});
}

TEST(SqliteAssistant, FileDatabasesDumpAndOpenFailures) {
    TempDir dir;
    const std::string file = dir.path("paths.db");
    void* memory = SqliteAssistant::openDatabase(":memory:");
    SqliteAssistant::executeSql(memory, "CREATE TABLE p(name TEXT, data BLOB); INSERT INTO p VALUES('a', x'0102')");
    // The target file does not exist yet; the dump creates it with schema and data, and the
    // read-only open below depends on that.
    EXPECT_EQ(SqliteAssistant::dump(memory, file, SqliteAssistant::DUMP_DIRECTION_FROM_MEMORY_TO_FILE), 0);

    void* readOnly = SqliteAssistant::openDatabaseReadOnly(file);
    // "delete" is SQLite's default journal mode for a database file, in contrast to "memory" for
    // one held in memory.
    EXPECT_EQ(SqliteAssistant::getJournalModeOfSchema(readOnly, "main"), "delete");
    EXPECT_EQ(SqliteAssistant::queryTextValuesFromSingleField(readOnly, 0, "SELECT name FROM p"),
              std::vector<std::string>{"a"});
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::executeSql(readOnly, "INSERT INTO p VALUES('b', NULL)"); },
                            "executeSql"),
              "attempt to write a readonly database[INSERT INTO p VALUES('b', NULL)]");
    EXPECT_EQ(SqliteAssistant::closeDatabase(readOnly), 0);

    void* back = SqliteAssistant::openDatabase(":memory:");
    // The opposite direction takes the same arguments: the file is now the source and the open
    // handle the target. The two-byte blob checks that data came along and not just the schema.
    EXPECT_EQ(SqliteAssistant::dump(back, file, SqliteAssistant::DUMP_DIRECTION_FROM_FILE_TO_MEMORY), 0);
    ResultSet rs;
    SqliteAssistant::query(back, 0, "SELECT data FROM p", rs);
    EXPECT_EQ(rs.getValue(0, "data")->getBlobValue().second, 2u);

    const std::string fresh = dir.path("fresh.db");
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::dump(back, fresh, 3); }, "dump"), "Unknown dump direction[3]");
    // The file is opened, and so created, before the direction is checked; a refused direction
    // therefore leaves a file behind.
    EXPECT_TRUE(std::filesystem::exists(fresh));

    // WAL mode on a file database.
    void* wal = SqliteAssistant::openDatabase(dir.path("wal.db"));
    SqliteAssistant::executeSql(wal, "PRAGMA journal_mode=WAL; CREATE TABLE q(a); INSERT INTO q VALUES(1)");
    EXPECT_EQ(SqliteAssistant::getJournalModeOfSchema(wal, "main"), "wal");
    long long busy = -9, log = -9, checkpointed = -9;
    SqliteAssistant::walCheckpoint(wal, "main", busy, log, checkpointed);
    EXPECT_EQ(busy, 0);
    // How many frames the log has depends on the page writes, so just a lower bound is tested.
    // Equal counts in the next check mean that the checkpoint moved all of them into the database.
    EXPECT_GE(log, 1);
    EXPECT_EQ(checkpointed, log);
    EXPECT_EQ(SqliteAssistant::closeDatabase(wal), 0);

    const std::string missing = dir.path("missing.db");
    // A read-only open must not create the file, which the check after it confirms; a normal open
    // would.
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::openDatabaseReadOnly(missing); }, "openDatabaseReadOnly"),
              "Open database[" + missing + "]: unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(missing));
    const std::string noDir = dir.path("no/dir.db");
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::openDatabase(noDir); }, "openDatabase"),
              "Open database[" + noDir + "]: unable to open database file");
    // The exception comes from openDatabase, since dump opens its file through that method and
    // lets the error pass.
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::dump(back, noDir, 1); }, "openDatabase"),
              "Open database[" + noDir + "]: unable to open database file");

    // An empty path is a private temporary database.
    void* temporary = SqliteAssistant::openDatabase("");
    SqliteAssistant::executeSql(temporary, "CREATE TABLE t(a)");
    EXPECT_EQ(SqliteAssistant::closeDatabase(temporary), 0);
    // Closing a null handle counts as success, so a caller may close without testing first.
    EXPECT_EQ(SqliteAssistant::closeDatabase(nullptr), 0);

    EXPECT_EQ(SqliteAssistant::closeDatabase(back), 0);
    EXPECT_EQ(SqliteAssistant::closeDatabase(memory), 0);
}

TEST(SqliteAssistant, KeyNeverShownInMessages) {
    void* db = SqliteAssistant::openDatabase(":memory:");
    // An authorizer that refuses everything makes the key pragmas fail to prepare.
    sqlite3_set_authorizer(
        static_cast<sqlite3*>(db),
        [](void*, int, const char*, const char*, const char*, const char*) { return SQLITE_DENY; },
        nullptr);
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::encryptDatabase(db, "top'secret"); }, "query"),
              "Prepare statement[PRAGMA rekey = '<hidden>']: not authorized");
    EXPECT_EQ(sqliteFailure([&] { SqliteAssistant::decryptDatabase(db, "top'secret"); }, "query"),
              "Prepare statement[PRAGMA key = '<hidden>']: not authorized");
    EXPECT_EQ(SqliteAssistant::closeDatabase(db), 0);
}

} // namespace

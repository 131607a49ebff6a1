/*
 * Runs SQL through the SQLite C API on a connection passed around as an untyped handle, which
 * openDatabase() gives and closeDatabase() ends. Both query methods prepare a statement, step it
 * row by row and release it through its owning pointer; query() fills a ResultSet, from which the
 * journal and checkpoint calls read their fields by name. Failures are raised as CommonException,
 * except that closeDatabase() returns SQLite's code, as dump() does for its last close. The bind
 * methods work on a statement that the caller has prepared and still owns.
 */
#include "SqliteAssistant.h"

#include <sqlite3.h>

#include <memory>

#include "CommonException.h"
#include "StringFacility.h"

using velto::common::CommonException;
using velto::common::StringFacility;

namespace velto {
namespace sqlite {
namespace baseapi {

namespace {

const char* const FILE_NAME = "src/SqliteAssistant";

[[noreturn]] void fail(const std::string& message, const char* function, uint32_t line) {
    throw CommonException(CommonException::FAIL_GENERAL, message, FILE_NAME, function, line);
}

sqlite3* db(void* handle) { return static_cast<sqlite3*>(handle); }

// Lets the owning pointer finalize the statement on every way out of a query, exceptions included.
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
typedef std::unique_ptr<sqlite3_stmt, StatementFinalizer> Statement;

// Only the first statement in sql is compiled. A null result is no failure: blank text or a lone
// comment compiles to nothing, so callers must test for it before they step.
Statement prepare(sqlite3* database, const std::string& sql, const char* function) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail("Prepare statement[" + sql + "]: " + sqlite3_errmsg(database), function, __LINE__);
    }
    return Statement(statement);
}

// An SQL string literal: single quotes around, each single quote inside doubled.
std::string quoteLiteral(const std::string& text) {
    std::string quoted = text;
    StringFacility::findAndReplace(quoted, "'", "''");
    return "'" + quoted + "'";
}

// An SQL identifier: double quotes around, each double quote inside doubled.
std::string quoteIdentifier(const std::string& text) {
    std::string quoted = text;
    StringFacility::findAndReplace(quoted, "\"", "\"\"");
    return "\"" + quoted + "\"";
}

// Runs a key pragma; a failure names the statement without the key.
void runKeyPragma(sqlite3* database, const char* pragma, const std::string& key) {
    const std::string literal = quoteLiteral(key);
    ResultSet result;
    try {
        SqliteAssistant::query(database, 0, std::string("PRAGMA ") + pragma + " = " + literal,
                               result);
    } catch (CommonException& e) {
        // prepare() puts the whole SQL text into its message, key included. The exception is
        // caught by reference and changed in place, so the rethrow carries the masked message with
        // the code, function and line it had.
        std::string message = e.getMessage();
        StringFacility::findAndReplace(message, literal, "'<hidden>'");
        e.set(e.getCode(), message, e.getFilename(), e.getFunctionName(), e.getLineNo());
        throw;
    }
}

// Takes the text from the result code alone, so no connection is needed to report a failed bind.
void bindResult(int rc, const std::string& fieldName, const char* function, uint32_t line) {
    if (rc != SQLITE_OK) {
        fail("Bind[" + fieldName + "] ERROR: " + sqlite3_errstr(rc) + "!", function, line);
    }
}

// Does not return: the bind methods rely on the throw to keep a NULL from being bound to a field
// that refuses it.
void refuseNull(const std::string& fieldName, const char* function, uint32_t line) {
    fail("Bind[" + fieldName + "] ERROR: NOT NULL!", function, line);
}

// Steps to the next row: true on a row, false when there are no more; any other result
// releases the statement and fails in function.
bool nextRow(Statement& statement, const char* function) {
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    statement.reset();
    fail("Step return code[" + std::to_string(rc) + "]!", function, __LINE__);
}

// A text cell; a NULL cell gives an empty text.
std::string columnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

} // namespace

const int SqliteAssistant::DUMP_DIRECTION_FROM_MEMORY_TO_FILE = 1;
const int SqliteAssistant::DUMP_DIRECTION_FROM_FILE_TO_MEMORY = 2;

void* SqliteAssistant::openDatabase(const std::string& path) {
    sqlite3* database = nullptr;
    const int rc = sqlite3_open_v2(path.empty() ? nullptr : path.c_str(), &database,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        return database;
    }
    // SQLite can leave a handle even when opening fails. Its error text belongs to that handle, so
    // it is copied before the handle is closed.
    const std::string message = std::string("Open database") +
                                (path.empty() ? "[in Memory]: " : "[" + path + "]: ") +
                                sqlite3_errmsg(database);
    sqlite3_close(database);
    fail(message, "openDatabase", __LINE__);
}

// Without the create flag a missing database is an error here, where openDatabase() would make a
// new one.
void* SqliteAssistant::openDatabaseReadOnly(const std::string& path) {
    sqlite3* database = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) {
        return database;
    }
    const std::string message = "Open database[" + path + "]: " + sqlite3_errmsg(database);
    sqlite3_close(database);
    fail(message, "openDatabaseReadOnly", __LINE__);
}

// This form of close accepts a connection with unfinished statements and puts the real release off
// until they are finalized; plain sqlite3_close() would answer SQLITE_BUSY.
int SqliteAssistant::closeDatabase(void* database) { return sqlite3_close_v2(db(database)); }

// Runs all the statements in sql, separated by semicolons, up to the first that fails; what
// earlier ones did stays unless the text opened a transaction. Rows are discarded, as no callback
// is given.
void SqliteAssistant::executeSql(void* database, const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db(database), sql.c_str(), nullptr, nullptr, &error);
    if (rc == SQLITE_OK) {
        sqlite3_free(error);
        return;
    }
    // The text is copied before its buffer is freed; SQLite may also leave the pointer null, which
    // gives an empty text.
    const std::string message = std::string(error != nullptr ? error : "") + "[" + sql + "]";
    sqlite3_free(error);
    fail(message, "executeSql", __LINE__);
}

// position counts from 1, and one outside the statement's parameters comes back as an error code
// that bindResult() raises. With isNull set, value is ignored: NULL is bound when nullable,
// otherwise the call throws.
void SqliteAssistant::bindIntValueToField(const std::string& fieldName, void* statement,
                                          int position, bool nullable, bool isNull, int value) {
    sqlite3_stmt* stmt = static_cast<sqlite3_stmt*>(statement);
    if (isNull) {
        if (!nullable) refuseNull(fieldName, "bindIntValueToField", __LINE__);
        bindResult(sqlite3_bind_null(stmt, position), fieldName, "bindIntValueToField", __LINE__);
        return;
    }
    bindResult(sqlite3_bind_int(stmt, position, value), fieldName, "bindIntValueToField",
               __LINE__);
}

// Follows the same NULL rule as the int form, for values beyond 32 bits such as 3000000000.
void SqliteAssistant::bindInt64ValueToField(const std::string& fieldName, void* statement,
                                            int position, bool nullable, bool isNull,
                                            long long value) {
    sqlite3_stmt* stmt = static_cast<sqlite3_stmt*>(statement);
    if (isNull) {
        if (!nullable) refuseNull(fieldName, "bindInt64ValueToField", __LINE__);
        bindResult(sqlite3_bind_null(stmt, position), fieldName, "bindInt64ValueToField",
                   __LINE__);
        return;
    }
    bindResult(sqlite3_bind_int64(stmt, position, value), fieldName, "bindInt64ValueToField",
               __LINE__);
}

void SqliteAssistant::bindTextValueToField(const std::string& fieldName, void* statement,
                                           int position, bool nullable, bool isNull,
                                           const std::string& value) {
    sqlite3_stmt* stmt = static_cast<sqlite3_stmt*>(statement);
    if (isNull) {
        if (!nullable) refuseNull(fieldName, "bindTextValueToField", __LINE__);
        bindResult(sqlite3_bind_null(stmt, position), fieldName, "bindTextValueToField",
                   __LINE__);
        return;
    }
    // The length -1 makes SQLite read up to the terminating zero. SQLITE_TRANSIENT makes it take
    // its own copy, so value may be destroyed before the statement is stepped.
    bindResult(sqlite3_bind_text(stmt, position, value.c_str(), -1, SQLITE_TRANSIENT), fieldName,
               "bindTextValueToField", __LINE__);
}

void SqliteAssistant::query(void* database, uint32_t maxRows, const std::string& sql,
                            ResultSet& result) {
    Statement statement = prepare(db(database), sql, "query");
    // Cleared only once the SQL has compiled: a failed prepare leaves the earlier content, while a
    // failure during stepping leaves the rows read so far.
    result.clear();
    if (!statement) {
        // Empty or blank text: nothing to run.
        return;
    }
    sqlite3_stmt* stmt = statement.get();
    const int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        result.colNames.push_back(name != nullptr ? name : "");
        std::string key = result.colNames.back();
        StringFacility::toUpper(key);
        // emplace() keeps an entry that exists: with columns ID, NAME and id, the key ID stays at
        // 0 and the third column is reached only by number 2.
        result.colIndexes.emplace(key, static_cast<uint32_t>(i));
    }
    for (;;) {
        // The limit is tested before the step, so with maxRows 2 no third row is fetched; 0 means
        // no limit.
        if ((maxRows != 0 && result.getRowsNum() >= maxRows) || !nextRow(statement, "query")) {
            break;
        }
        ResultSet::Row row;
        row.reserve(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            // Read before the value, since a column accessor may convert the cell and the type is
            // undefined after that.
            const int type = sqlite3_column_type(stmt, i);
            switch (type) {
            case SQLITE_INTEGER:
                row.push_back(std::make_shared<ColValue>(
                    static_cast<long long>(sqlite3_column_int64(stmt, i))));
                break;
            case SQLITE_FLOAT:
                row.push_back(std::make_shared<ColValue>(sqlite3_column_double(stmt, i)));
                break;
            case SQLITE_TEXT:
                row.push_back(std::make_shared<ColValue>(columnText(stmt, i)));
                break;
            case SQLITE_BLOB: {
                const int n = sqlite3_column_bytes(stmt, i);
                const void* bytes = sqlite3_column_blob(stmt, i);
                // SQLite's bytes last only until the next step or finalize, so they are copied. A
                // blob of length zero gets an empty buffer and length 0, and stays a different
                // case from a NULL cell.
                std::shared_ptr<uint8_t[]> buffer(new uint8_t[n > 0 ? n : 0]);
                if (n > 0 && bytes != nullptr) {
                    std::copy(static_cast<const uint8_t*>(bytes),
                              static_cast<const uint8_t*>(bytes) + n, buffer.get());
                }
                row.push_back(std::make_shared<ColValue>(buffer, static_cast<uint32_t>(n)));
                break;
            }
            case SQLITE_NULL:
                row.push_back(std::make_shared<ColValue>());
                break;
            default:
                statement.reset();
                fail("Unknown colType[" + std::to_string(type) + "]!", "query", __LINE__);
            }
        }
        result.rows.push_back(std::move(row));
    }
}

std::vector<std::string> SqliteAssistant::queryTextValuesFromSingleField(void* database,
                                                                         uint32_t maxRows,
                                                                         const std::string& sql) {
    Statement statement = prepare(db(database), sql, "queryTextValuesFromSingleField");
    sqlite3_stmt* stmt = statement.get();
    const int columns = stmt != nullptr ? sqlite3_column_count(stmt) : 0;
    // Exactly one column is required: none, as from blank text or an UPDATE, is refused like two.
    // The test comes before the first step, so a refused statement has not run.
    if (columns != 1) {
        statement.reset();
        fail("Query columns[" + std::to_string(columns) + "] more than 1!",
             "queryTextValuesFromSingleField", __LINE__);
    }
    std::vector<std::string> values;
    for (;;) {
        if ((maxRows != 0 && values.size() >= maxRows) ||
            !nextRow(statement, "queryTextValuesFromSingleField")) {
            break;
        }
        // A NULL cell still takes its place in the list, as an empty text that cannot be told from
        // a stored empty one.
        values.push_back(columnText(stmt, 0));
    }
    return values;
}

int SqliteAssistant::dump(void* database, const std::string& fileName, int direction) {
    // Opened before the direction is looked at, so each failure path below has to close it. The
    // caller's own connection stays open throughout.
    sqlite3* file = db(openDatabase(fileName));
    sqlite3* destination = nullptr;
    sqlite3* source = nullptr;
    if (direction == DUMP_DIRECTION_FROM_MEMORY_TO_FILE) {
        destination = file;
        source = db(database);
    } else if (direction == DUMP_DIRECTION_FROM_FILE_TO_MEMORY) {
        destination = db(database);
        source = file;
    } else {
        sqlite3_close(file);
        fail("Unknown dump direction[" + std::to_string(direction) + "]", "dump", __LINE__);
    }
    // The copy replaces the whole main database of the destination. Backup errors are recorded on
    // the destination connection, which is why the messages are read from there in both
    // directions.
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
    if (backup == nullptr) {
        const std::string message = sqlite3_errmsg(destination);
        sqlite3_close(file);
        fail(message, "dump", __LINE__);
    }
    // -1 copies all remaining pages in one call.
    sqlite3_backup_step(backup, -1);
    // The result of finishing carries any failure of the copy step.
    if (sqlite3_backup_finish(backup) != SQLITE_OK) {
        // Copied before the close, because the destination may be the very connection being
        // closed.
        const std::string message = sqlite3_errmsg(destination);
        sqlite3_close(file);
        fail(message, "dump", __LINE__);
    }
    // The copy has succeeded by now; a result other than SQLITE_OK concerns only the closing.
    return sqlite3_close(file);
}

void SqliteAssistant::encryptDatabase(void* database, const std::string& key) {
    runKeyPragma(db(database), "rekey", key);
}

void SqliteAssistant::decryptDatabase(void* database, const std::string& key) {
    runKeyPragma(db(database), "key", key);
}

std::string SqliteAssistant::getJournalModeOfSchema(void* database, const std::string& schema) {
    ResultSet result;
    query(database, 1, "PRAGMA " + quoteIdentifier(schema) + ".journal_mode", result);
    const std::shared_ptr<ColValue> value = result.getValue(0, "journal_mode");
    if (value->isNull()) {
        fail("Field[journal_mode] is NULL!", "getJournalModeOfSchema", __LINE__);
    }
    if (!value->isText()) {
        fail("Field[journal_mode] not TEXT type!", "getJournalModeOfSchema", __LINE__);
    }
    return value->getTextValue();
}

// The outputs are written one after another as their fields are checked: if log is refused, busy
// has already been set, so the three are to be used only after a normal return.
void SqliteAssistant::walCheckpoint(void* database, const std::string& schema, long long& busy,
                                    long long& log, long long& checkpointed) {
    ResultSet result;
    // Without an argument the checkpoint is a passive one, which does not wait for readers or
    // writers.
    query(database, 1, "PRAGMA " + quoteIdentifier(schema) + ".wal_checkpoint", result);
    const struct {
        const char* name;
        long long* out;
    } fields[] = {{"busy", &busy}, {"log", &log}, {"checkpointed", &checkpointed}};
    for (const auto& field : fields) {
        const std::shared_ptr<ColValue> value = result.getValue(0, field.name);
        if (value->isNull()) {
            fail(std::string("Field[") + field.name + "] is NULL!", "walCheckpoint", __LINE__);
        }
        if (!value->isInteger()) {
            fail(std::string("Field[") + field.name + "] not INTEGER type!", "walCheckpoint",
                 __LINE__);
        }
        *field.out = value->getIntegerValue();
    }
}

} // namespace baseapi
} // namespace sqlite
} // namespace velto

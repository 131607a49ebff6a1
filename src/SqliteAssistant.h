#pragma once

#include <string>
#include <vector>

#include "ResultSet.h"

namespace velto {
namespace sqlite {
namespace baseapi {

// Static operations over SQLite 3. Connections and prepared statements cross
// this interface as untyped pointers, so callers need no SQLite header.
class SqliteAssistant {
public:
    static const int DUMP_DIRECTION_FROM_MEMORY_TO_FILE;
    static const int DUMP_DIRECTION_FROM_FILE_TO_MEMORY;

    // Read-write, created when missing; "" gives a private temporary database,
    // ":memory:" a private in-memory one.
    static void* openDatabase(const std::string& path);
    static void* openDatabaseReadOnly(const std::string& path);
    static int closeDatabase(void* database);
    static void executeSql(void* database, const std::string& sql);

    // Bind a value to the parameter at `position` (from 1); `fieldName` only
    // labels the messages. A NULL value is refused unless `nullable`.
    static void bindIntValueToField(const std::string& fieldName, void* statement, int position,
                                    bool nullable, bool isNull, int value);
    static void bindInt64ValueToField(const std::string& fieldName, void* statement,
                                      int position, bool nullable, bool isNull, long long value);
    static void bindTextValueToField(const std::string& fieldName, void* statement, int position,
                                     bool nullable, bool isNull, const std::string& value);

    // Runs the first statement of `sql` and reads at most `maxRows` rows (0: all).
    static void query(void* database, uint32_t maxRows, const std::string& sql,
                      ResultSet& result);
    static std::vector<std::string> queryTextValuesFromSingleField(void* database,
                                                                   uint32_t maxRows,
                                                                   const std::string& sql);

    // Copies a whole database between the connection and a file; returns the
    // result code of closing the file database.
    static int dump(void* database, const std::string& fileName, int direction);
    static void encryptDatabase(void* database, const std::string& key);
    static void decryptDatabase(void* database, const std::string& key);
    static std::string getJournalModeOfSchema(void* database, const std::string& schema);
    static void walCheckpoint(void* database, const std::string& schema, long long& busy,
                              long long& log, long long& checkpointed);
};

} // namespace baseapi
} // namespace sqlite
} // namespace velto

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ColValue.h"

namespace velto {
namespace sqlite {
namespace baseapi {

class SqliteAssistant;

// The rows of a query: column names, an index from upper-cased name to column
// number (the first column of a name wins) and the rows of shared values.
class ResultSet {
public:
    typedef std::vector<std::shared_ptr<ColValue>> Row;
    // Bit 0 set: table form (header line, one line per row); clear: one line per cell.
    typedef uint32_t DisplayFlag;

    ResultSet();
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;
    ~ResultSet();

    unsigned getColsNum() const;
    unsigned getRowsNum() const;
    const std::vector<std::string>& getColNamesRef() const;
    std::string getColName(unsigned colIndex) const;
    const Row& getRowRef(unsigned rowIndex) const;
    std::shared_ptr<ColValue> getValue(unsigned rowIndex, unsigned colIndex) const;
    std::shared_ptr<ColValue> getValue(unsigned rowIndex, const std::string& colName) const;
    std::vector<std::shared_ptr<ColValue>> listColValues(unsigned colIndex) const;
    std::vector<std::shared_ptr<ColValue>> listColValues(const std::string& colName) const;

    void display(std::ostream& os, DisplayFlag flag) const;
    void displayColsNum(std::ostream& os) const;
    void displayRow(std::ostream& os, const Row& row, DisplayFlag flag) const;

    void clear();

private:
    friend class SqliteAssistant;

    // Column number of a name (upper-cased); raises in `function` when absent.
    unsigned indexOf(const std::string& colName, const char* function, uint32_t line) const;

    std::map<std::string, uint32_t> colIndexes;
    std::vector<std::string> colNames;
    std::vector<Row> rows;
};

} // namespace baseapi
} // namespace sqlite
} // namespace velto

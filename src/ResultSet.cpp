/*
 * Serves the cells of a query by row and column number or by column name, and prints them.
 * SqliteAssistant, a friend, fills the three containers, which depend on one another: a name leads
 * through colIndexes to a column number, and that number indexes both colNames and the cells of a
 * row. Lookups by name end in those by number, and a bad index or name throws instead of giving an
 * empty value.
 */
#include "ResultSet.h"

#include "CommonException.h"
#include "StringFacility.h"

using velto::common::CommonException;

namespace velto {
namespace sqlite {
namespace baseapi {

namespace {
const char* const FILE_NAME = "src/ResultSet";

[[noreturn]] void fail(const std::string& message, const char* function, uint32_t line) {
    throw CommonException(CommonException::FAIL_GENERAL, message, FILE_NAME, function, line);
}

// The second number is the count, one past the last valid index: column 3 of a set of three reads
// "colIndex[3] overflow[3]!".
std::string colOverflow(unsigned index, unsigned count) {
    return "colIndex[" + std::to_string(index) + "] overflow[" + std::to_string(count) + "]!";
}
} // namespace

ResultSet::ResultSet() {}

ResultSet::~ResultSet() {}

unsigned ResultSet::getColsNum() const { return static_cast<unsigned>(colNames.size()); }

unsigned ResultSet::getRowsNum() const { return static_cast<unsigned>(rows.size()); }

const std::vector<std::string>& ResultSet::getColNamesRef() const { return colNames; }

std::string ResultSet::getColName(unsigned colIndex) const {
    if (colIndex >= getColsNum()) {
        fail(colOverflow(colIndex, getColsNum()), "getColName", __LINE__);
    }
    return colNames[colIndex];
}

// The reference points into this set, so it must not be used after clear().
const ResultSet::Row& ResultSet::getRowRef(unsigned rowIndex) const {
    if (rowIndex >= getRowsNum()) {
        fail("rowIndex[" + std::to_string(rowIndex) + "] overflow[" +
                 std::to_string(getRowsNum()) + "]!",
             "getRowRef", __LINE__);
    }
    return rows[rowIndex];
}

std::shared_ptr<ColValue> ResultSet::getValue(unsigned rowIndex, unsigned colIndex) const {
    const Row& row = getRowRef(rowIndex);
    // Checked against the names, not the row: this relies on each row having been filled with one
    // cell per name.
    if (colIndex >= getColsNum()) {
        fail(colOverflow(colIndex, getColsNum()), "getValue", __LINE__);
    }
    return row[colIndex];
}

// function and line come from the public method, so the error names the call that was made. The
// message keeps the caller's spelling, not the upper-cased key.
unsigned ResultSet::indexOf(const std::string& colName, const char* function,
                            uint32_t line) const {
    std::string key = colName;
    common::StringFacility::toUpper(key);
    const auto found = colIndexes.find(key);
    if (found == colIndexes.end()) {
        fail("colName[" + colName + "] not exist!", function, line);
    }
    return found->second;
}

std::shared_ptr<ColValue> ResultSet::getValue(unsigned rowIndex,
                                              const std::string& colName) const {
    return getValue(rowIndex, indexOf(colName, "getValue", __LINE__));
}

std::vector<std::shared_ptr<ColValue>> ResultSet::listColValues(unsigned colIndex) const {
    // Tested ahead of the loop, so a bad column fails even when there are no rows.
    if (colIndex >= getColsNum()) {
        fail(colOverflow(colIndex, getColsNum()), "listColValues", __LINE__);
    }
    std::vector<std::shared_ptr<ColValue>> values;
    values.reserve(rows.size());
    for (const Row& row : rows) {
        values.push_back(row[colIndex]);
    }
    return values;
}

std::vector<std::shared_ptr<ColValue>> ResultSet::listColValues(
    const std::string& colName) const {
    return listColValues(indexOf(colName, "listColValues", __LINE__));
}

void ResultSet::display(std::ostream& os, DisplayFlag flag) const {
    if (flag & 1) {
        displayColsNum(os);
    }
    for (const Row& row : rows) {
        displayRow(os, row, flag);
    }
}

void ResultSet::displayColsNum(std::ostream& os) const {
    for (size_t i = 0; i < colNames.size(); ++i) {
        if (i > 0) {
            os << '\t';
        }
        os << colNames[i];
    }
    os << std::endl;
}

void ResultSet::displayRow(std::ostream& os, const Row& row, DisplayFlag flag) const {
    if (flag & 1) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0) {
                os << '\t';
            }
            os << *row[i];
        }
        os << std::endl;
        return;
    }
    for (size_t i = 0; i < row.size(); ++i) {
        // A row handed in by a caller may have more cells than this set has names; the extra ones
        // get an empty label.
        os << (i < colNames.size() ? colNames[i] : std::string()) << ": " << *row[i]
           << std::endl;
    }
    os << std::endl;
}

void ResultSet::clear() {
    // All three are emptied together: a name left in the index would lead to a column that is
    // gone.
    colIndexes.clear();
    colNames.clear();
    rows.clear();
}

} // namespace baseapi
} // namespace sqlite
} // namespace velto

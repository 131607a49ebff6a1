/*
 * Builds, copies, moves and prints an exception that carries a code, a message and a source
 * position. The constructors fill the fields at once, while the set overloads rewrite them later
 * on the same object. Both text forms read the same five fields: toString joins them into one
 * string, and the stream operator writes them line by line.
 */
#include "CommonException.h"

#include <utility>

namespace velto {
namespace common {

// These constants are initialised before any run-time initialisation, so constructors of static
// objects in other source files already read the right values.
const int64_t CommonException::SUCCEEDED = 0;
const int64_t CommonException::FAIL_GENERAL = -1;
const int64_t CommonException::WARN_GENERAL = 1;

CommonException::CommonException() : code(SUCCEEDED), lineNo(0) {}

// No position is known here, so the line number is 0 and both names are empty until set fills
// them.
CommonException::CommonException(int64_t code, const std::string& message)
    : code(code), message(message), lineNo(0) {}

CommonException::CommonException(int64_t code, const std::string& message,
                                 const std::string& fileName, const std::string& functionName,
                                 uint32_t lineNo)
    : code(code), message(message), fileName(fileName), functionName(functionName),
      lineNo(lineNo) {}

CommonException::CommonException(const CommonException& other)
    : std::exception(other), code(other.code), message(other.message), fileName(other.fileName),
      functionName(other.functionName), lineNo(other.lineNo) {}

CommonException::CommonException(CommonException&& other) noexcept
    : std::exception(other), code(other.code), message(std::move(other.message)),
      fileName(std::move(other.fileName)), functionName(std::move(other.functionName)),
      lineNo(other.lineNo) {
    // A moved-from string is valid but its content is unspecified, so clearing makes the source's
    // texts empty in every case. Its code and line number keep their values.
    other.message.clear();
    other.fileName.clear();
    other.functionName.clear();
}

CommonException& CommonException::operator=(const CommonException& other) {
    if (this != &other) {
        code = other.code;
        message = other.message;
        fileName = other.fileName;
        functionName = other.functionName;
        lineNo = other.lineNo;
    }
    return *this;
}

CommonException& CommonException::operator=(CommonException&& other) noexcept {
    // Without this test, moving an object onto itself would reach the clear calls below and lose
    // its texts.
    if (this != &other) {
        code = other.code;
        message = std::move(other.message);
        fileName = std::move(other.fileName);
        functionName = std::move(other.functionName);
        lineNo = other.lineNo;
        other.message.clear();
        other.fileName.clear();
        other.functionName.clear();
    }
    return *this;
}

CommonException::~CommonException() {}

// The pointer leads into message, so it holds only until the message is replaced or the exception
// is destroyed.
const char* CommonException::what() const noexcept { return message.c_str(); }

// Leaves the code and message alone, so a position can be added to an exception that already has
// them.
void CommonException::set(const std::string& fileName, const std::string& functionName,
                          uint32_t lineNo) {
    // The parameters hide the fields of the same name; this-> is what makes the assignments reach
    // the fields.
    this->fileName = fileName;
    this->functionName = functionName;
    this->lineNo = lineNo;
}

void CommonException::set(int64_t code, const std::string& message, const std::string& fileName,
                          const std::string& functionName, uint32_t lineNo) {
    this->code = code;
    this->message = message;
    set(fileName, functionName, lineNo);
}

// The separator stands between fields only, with none after the message.
std::string CommonException::toString(const std::string& separator) const {
    return "FileName: " + fileName + separator + "FunctionName: " + functionName + separator +
           "LineNo: " + std::to_string(lineNo) + separator + "Code: " + std::to_string(code) +
           separator + "Message: " + message;
}

// Starts with the code, whereas toString starts with the file name, and std::endl flushes the
// stream after each field.
std::ostream& operator<<(std::ostream& os, const CommonException& e) {
    os << "Code: " << e.getCode() << std::endl;
    os << "Message: " << e.getMessage() << std::endl;
    os << "Filename: " << e.getFilename() << std::endl;
    os << "FunctionName: " << e.getFunctionName() << std::endl;
    os << "LineNo: " << e.getLineNo() << std::endl;
    return os;
}

} // namespace common
} // namespace velto

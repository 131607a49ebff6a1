/*
 * Declares an exception derived from std::exception, so a handler for the base type can still read
 * the message through what(). The code and position are reached through the derived type.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>

namespace velto {
namespace common {

// The one error type of the service side: a code, a message and the place of the failure.
class CommonException : public std::exception {
public:
    // The values are given in the source file, so other files cannot use these names as case
    // labels or in other constant expressions.
    static const int64_t SUCCEEDED;
    static const int64_t FAIL_GENERAL;
    static const int64_t WARN_GENERAL;

    CommonException();
    CommonException(int64_t code, const std::string& message);
    CommonException(int64_t code, const std::string& message, const std::string& fileName,
                    const std::string& functionName, uint32_t lineNo);
    CommonException(const CommonException& other);
    // Being noexcept lets a growing std::vector move its elements instead of copying them.
    CommonException(CommonException&& other) noexcept;
    CommonException& operator=(const CommonException& other);
    CommonException& operator=(CommonException&& other) noexcept;
    virtual ~CommonException();

    virtual const char* what() const noexcept override;

    void set(const std::string& fileName, const std::string& functionName, uint32_t lineNo);
    void set(int64_t code, const std::string& message, const std::string& fileName,
             const std::string& functionName, uint32_t lineNo);

    int64_t getCode() const { return code; }
    // Returns a copy, which outlives the exception, unlike the pointer from what().
    std::string getMessage() const { return message; }
    std::string getFilename() const { return fileName; }
    std::string getFunctionName() const { return functionName; }
    uint32_t getLineNo() const { return lineNo; }

    std::string toString(const std::string& separator) const;

private:
    // Fields are initialised in this order, whatever order a constructor lists them in.
    int64_t code;
    std::string message;
    std::string fileName;
    std::string functionName;
    uint32_t lineNo;
};

std::ostream& operator<<(std::ostream& os, const CommonException& e);

} // namespace common
} // namespace velto

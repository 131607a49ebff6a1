#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "CommonException.h"

namespace velto {
namespace common {

// Line-oriented log sink. Loggers are never deleted through this interface,
// so its destructor is protected and not virtual.
class Logger {
public:
    virtual void write(const char* data, unsigned length) = 0;
    virtual void writeln(const char* data, unsigned length) = 0;
    virtual void write(const std::string& text) = 0;
    virtual void writeln(const std::string& text) = 0;
    virtual void writeln(const std::string& text1, const std::string& text2,
                         const std::string& text3, const std::string& text4) = 0;
    virtual void writeln(const std::string& fileName, const std::string& functionName, int lineNo,
                         const std::string& message) = 0;
    virtual void writeln(const CommonException& exception) = 0;

    // Current local time as "HH:MM:SS mmm".
    static std::string localTime();

protected:
    Logger() = default;
    ~Logger() = default;
};

struct _NativeCommonLogger;

// Writes lines to one file, each call under the logger's mutex and flushed at once.
class CommonLogger final : public Logger {
public:
    enum LogMode { LOGMODE_TRUNCATE = 0, LOGMODE_APPEND = 1 };

    CommonLogger();
    CommonLogger(const CommonLogger&) = delete;
    CommonLogger& operator=(const CommonLogger&) = delete;
    ~CommonLogger();

    void open(const std::string& path, LogMode mode);
    void close();

    void write(const char* data, unsigned length) override;
    void writeln(const char* data, unsigned length) override;
    void write(const std::string& text) override;
    void writeln(const std::string& text) override;
    void writeln(const std::string& text1, const std::string& text2, const std::string& text3,
                 const std::string& text4) override;
    void writeln(const std::string& fileName, const std::string& functionName, int lineNo,
                 const std::string& message) override;
    void writeln(const CommonException& exception) override;

private:
    _NativeCommonLogger* native;
};

// Passes the first `limit` calls on to another logger and drops the rest.
class LimitedLogger final : public Logger {
public:
    LimitedLogger(uint32_t limit, Logger* target);

    void write(const char* data, unsigned length) override;
    void writeln(const char* data, unsigned length) override;
    void write(const std::string& text) override;
    void writeln(const std::string& text) override;
    void writeln(const std::string& text1, const std::string& text2, const std::string& text3,
                 const std::string& text4) override;
    void writeln(const std::string& fileName, const std::string& functionName, int lineNo,
                 const std::string& message) override;
    void writeln(const CommonException& exception) override;

private:
    bool admit();

    uint32_t limit;
    Logger* target;
    std::atomic<uint32_t> count;
};

// The service log; set by the program entry, empty until then.
extern std::shared_ptr<CommonLogger> gLogger;

} // namespace common
} // namespace velto

/*
 * Sends log text to one file, and can cap how many calls get through to another logger. The write
 * and writeln forms of CommonLogger turn their arguments into a list of byte ranges and end in a
 * single put call, which holds the mutex while it writes and flushes them. Text reaches a file
 * only between a successful open and the next close; outside that span it is dropped without an
 * error, whereas open reports its failures by throwing. LimitedLogger holds no file: its write
 * methods ask admit first, and a refused call does not reach the target.
 */
#include "Logger.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

#include "winapi.h"

namespace velto {
namespace common {

std::shared_ptr<CommonLogger> gLogger;

struct _NativeCommonLogger {
    std::mutex mutex;
    // Readable by its owner alone: the log names the files of other users' disks.
    FILE* stream = nullptr;

    // Takes no lock itself: close calls it with the mutex held, and one thread must not lock a
    // std::mutex twice. The destructor calls it without the mutex, so no other thread may still be
    // using the logger by then.
    void releaseStream() {
        if (stream != nullptr) {
            std::fclose(stream);
            stream = nullptr;
        }
    }

    // Writes the pieces in order and flushes; a closed logger drops them.
    void put(std::initializer_list<std::pair<const char*, size_t>> pieces) {
        // One lock spans all the pieces, so the text and line feed of one call cannot be split by
        // another thread's output.
        std::lock_guard<std::mutex> lock(mutex);
        if (stream == nullptr) {
            return;
        }
        for (const auto& piece : pieces) {
            std::fwrite(piece.first, 1, piece.second, stream);
        }
        std::fflush(stream);
    }

    void writeln(const std::string& fileName, const std::string& functionName, int lineNo,
                 const std::string& message) {
        std::string line = message;
        line += '\t';
        line += fileName;
        line += '|';
        line += functionName;
        line += '|';
        line += std::to_string(lineNo);
        line += '\n';
        put({{line.data(), line.size()}});
    }
};

namespace {
const char LINE_FEED = '\n';
const char BLANK = ' ';
} // namespace

std::string Logger::localTime() {
    using namespace std::chrono;
    const auto sinceEpoch = system_clock::now().time_since_epoch();
    const long long millis = duration_cast<milliseconds>(sinceEpoch).count();
    // Both parts come from one clock reading, so they belong to the same instant: 1700000000123 ms
    // gives 1700000000 s here and 123 for the last field.
    const time_t seconds = static_cast<time_t>(millis / 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d %03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis % 1000));
    return text;
}

CommonLogger::CommonLogger() : native(new _NativeCommonLogger()) {}

CommonLogger::~CommonLogger() {
    native->releaseStream();
    delete native;
}

void CommonLogger::open(const std::string& path, LogMode mode) {
    std::unique_lock<std::mutex> lock(native->mutex);
    // A second open is refused and leaves the current file in use; close must come first.
    if (native->stream != nullptr) {
        lock.unlock();
        throw CommonException(CommonException::FAIL_GENERAL,
                              "The CommonLogger instance has been opened!", "src/Logger", "open",
                              __LINE__);
    }
    const char* flags = nullptr;
    if (mode == LOGMODE_APPEND) {
        flags = "ab";
    } else if (mode == LOGMODE_TRUNCATE) {
        flags = "wb";
    } else {
        lock.unlock();
        throw CommonException(CommonException::FAIL_GENERAL, "Unknown logger::LogMode!",
                              "src/Logger", "open", __LINE__);
    }
    // The path follows the ANSI name rule of the file functions; the file is the owner's
    // alone (0600), an existing one made so.
    native->stream = vtmv_fopen_private(path.c_str(), flags);
    // On failure the stream stays null, so later writes are dropped and open can be tried again.
    if (native->stream != nullptr) {
        return;
    }
    lock.unlock();
    throw CommonException(CommonException::FAIL_GENERAL, "Open log file[" + path + "] fail!",
                          "src/Logger", "open", __LINE__);
}

void CommonLogger::close() {
    std::lock_guard<std::mutex> lock(native->mutex);
    native->releaseStream();
}

void CommonLogger::write(const char* data, unsigned length) { native->put({{data, length}}); }

void CommonLogger::writeln(const char* data, unsigned length) {
    native->put({{data, length}, {&LINE_FEED, 1}});
}

void CommonLogger::write(const std::string& text) { native->put({{text.data(), text.size()}}); }

void CommonLogger::writeln(const std::string& text) {
    native->put({{text.data(), text.size()}, {&LINE_FEED, 1}});
}

void CommonLogger::writeln(const std::string& text1, const std::string& text2,
                           const std::string& text3, const std::string& text4) {
    // The blanks are written even around an empty text: "a", "", "c", "d" gives "a", two blanks,
    // then "c d".
    native->put({{text1.data(), text1.size()},
                 {&BLANK, 1},
                 {text2.data(), text2.size()},
                 {&BLANK, 1},
                 {text3.data(), text3.size()},
                 {&BLANK, 1},
                 {text4.data(), text4.size()},
                 {&LINE_FEED, 1}});
}

void CommonLogger::writeln(const std::string& fileName, const std::string& functionName,
                           int lineNo, const std::string& message) {
    native->writeln(fileName, functionName, lineNo, message);
}

void CommonLogger::writeln(const CommonException& exception) {
    native->writeln(exception.getFilename(), exception.getFunctionName(),
                    static_cast<int>(exception.getLineNo()), exception.getMessage());
}

// The target is not owned, so it must outlive this logger.
LimitedLogger::LimitedLogger(uint32_t limit, Logger* target)
    : limit(limit), target(target), count(0) {}

// fetch_add returns the count before the increment, so concurrent callers see different numbers:
// with limit 2, the calls that see 0 and 1 pass and the one that sees 2 is dropped. The write and
// writeln forms share this count, and an admitted call uses it up even if the target then drops
// the text.
bool LimitedLogger::admit() { return count.fetch_add(1) < limit; }

void LimitedLogger::write(const char* data, unsigned length) {
    if (admit()) target->write(data, length);
}

void LimitedLogger::writeln(const char* data, unsigned length) {
    if (admit()) target->writeln(data, length);
}

void LimitedLogger::write(const std::string& text) {
    if (admit()) target->write(text);
}

void LimitedLogger::writeln(const std::string& text) {
    if (admit()) target->writeln(text);
}

void LimitedLogger::writeln(const std::string& text1, const std::string& text2,
                            const std::string& text3, const std::string& text4) {
    if (admit()) target->writeln(text1, text2, text3, text4);
}

void LimitedLogger::writeln(const std::string& fileName, const std::string& functionName,
                            int lineNo, const std::string& message) {
    if (admit()) target->writeln(fileName, functionName, lineNo, message);
}

void LimitedLogger::writeln(const CommonException& exception) {
    if (admit()) target->writeln(exception);
}

} // namespace common
} // namespace velto

/*
 * Sorts command line arguments into an option map and a list of positional parameters, then serves
 * typed, checked reads from the map. parse must run first, since the check methods look only at
 * what it stored. For an option that was not given, they fall back to a default; a rejected value
 * ends in an exception raised through one helper.
 */
#include "CommandArgues.h"

#include <cstdio>
#include <thread>

#include "CommonException.h"
#include "FileSystemFacility.h"

namespace velto {
namespace common {

namespace {

const char* const FILE_NAME = "src/CommandArgues";

// Always throws, and [[noreturn]] tells the compiler so. The line number is a parameter because
// __LINE__ has to expand at the caller.
[[noreturn]] void complain(const std::string& message, const char* function, uint32_t line) {
    throw CommonException(CommonException::WARN_GENERAL, message, FILE_NAME, function, line);
}

} // namespace

CommandArgues::CommandArgues() {}

CommandArgues::~CommandArgues() {}

void CommandArgues::reset() {
    options.clear();
    parameters.clear();
}

void CommandArgues::parse(int argc, const char* const argv[],
                          const std::map<std::string, int>& declaredKeys) {
    // Drops the results of an earlier parse, so one object can be reused.
    reset();
    int i = 1;
    while (i < argc) {
        const std::string arg = argv[i];
        const auto declared = declaredKeys.find(arg);
        // An argument starting with '-' that is not declared is kept as a parameter, so "-5" can
        // be passed as a plain value.
        if (arg.empty() || arg[0] != '-' || declared == declaredKeys.end()) {
            parameters.push_back(arg);
            i += 1;
            continue;
        }
        if (options.count(arg) != 0) {
            // Emptying both containers before throwing means a failed parse leaves no partial
            // results behind.
            reset();
            complain("option '" + arg + "' repeated!", "parse", __LINE__);
        }
        if (declared->second == 0) {
            // The empty value only marks the flag as present, which is what existOptionKey tests.
            options[arg] = "";
            i += 1;
        } else if (declared->second == 1) {
            if (i + 1 >= argc) {
                reset();
                complain("option '" + arg + "' invalid!", "parse", __LINE__);
            }
            // The next argument is taken as it stands, even if it is itself a declared key: with
            // "-o" taking a value, "-o -v" stores "-v" and sets no "-v" flag.
            options[arg] = argv[i + 1];
            i += 2;
        } else {
            // A declared count other than 0 or 1 is reported only when that key appears on the
            // command line.
            reset();
            complain("option '" + arg + "' flags error!", "parse", __LINE__);
        }
    }
}

bool CommandArgues::existOptionKey(const std::string& key) const {
    return options.count(key) != 0;
}

std::string CommandArgues::getOptionValue(const std::string& key) const {
    const auto found = options.find(key);
    if (found == options.end()) {
        complain("optionKey [" + key + "] not exist!", "getOptionValue", __LINE__);
    }
    return found->second;
}

// The reference stays tied to this object, and its contents change with the next parse or reset.
const std::vector<std::string>& CommandArgues::getParametersRef() const { return parameters; }

void CommandArgues::checkInteger(const std::string& key, const std::string& name,
                                 int defaultValue, long long min, long long max, int& out) const {
    // The default is returned without a range check, so it may lie outside min and max to mean
    // "not given".
    out = defaultValue;
    const auto found = options.find(key);
    if (found == options.end()) {
        return;
    }
    // Base 10 is fixed, so "010" reads as 10 and not as octal. Both bounds are inclusive, and out
    // already holds the rejected value when the complaint is thrown.
    out = std::stoi(found->second, nullptr, 10);
    if (out < min || out > max) {
        complain("The " + name + "[" + std::to_string(out) + "] illegal!", "checkInteger",
                 __LINE__);
    }
}

void CommandArgues::checkFloat(const std::string& key, const std::string& name,
                               float defaultValue, float min, float max, float& out) const {
    out = defaultValue;
    const auto found = options.find(key);
    if (found == options.end()) {
        return;
    }
    out = std::stof(found->second);
    if (out < min || out > max) {
        char text[512];
        // Formats with six decimals, so 1.5 appears as 1.500000; the buffer is ample for the
        // largest float.
        std::snprintf(text, sizeof(text), "%f", static_cast<double>(out));
        complain("The " + name + "[" + text + "] illegal!", "checkFloat", __LINE__);
    }
}

void CommandArgues::checkString(const std::string& key, const std::string& name,
                                const std::string& defaultValue,
                                const std::set<std::string>& allowedValues,
                                std::string& out) const {
    out = defaultValue;
    const auto found = options.find(key);
    if (found == options.end()) {
        return;
    }
    out = found->second;
    // An empty set rejects every value given on the command line, while the default is not looked
    // up in it.
    if (allowedValues.count(out) == 0) {
        complain("The " + name + "[" + out + "] illegal!", "checkString", __LINE__);
    }
}

void CommandArgues::checkDirectory(const std::string& key, const std::string& name,
                                   const std::string& defaultValue, std::string& out) const {
    out = defaultValue;
    const auto found = options.find(key);
    if (found == options.end()) {
        return;
    }
    out = found->second;
    // Reached when the value was passed as "" or the key was declared as a flag; it gets its own
    // message before the file system is asked.
    if (out.empty()) {
        complain("The specified " + name + " directory is empty!", "checkDirectory", __LINE__);
    }
    if (!FileSystemFacility::exists(out, FileSystemFacility::FSFLAG_DIRECTORY)) {
        complain("The specified " + name + "[" + out + "] not exist!", "checkDirectory",
                 __LINE__);
    }
}

void CommandArgues::checkThreadNum(const std::string& key, unsigned& out) const {
    const auto found = options.find(key);
    if (found == options.end()) {
        const unsigned n = std::thread::hardware_concurrency();
        // Leaves one hardware thread free: 8 gives 7. The count may be reported as 0 when unknown,
        // and then, as for 1, the result is 1, which also keeps the subtraction from wrapping.
        out = n < 2 ? 1 : n - 1;
        return;
    }
    out = static_cast<unsigned>(std::stoi(found->second, nullptr, 10));
    if (out == 0) {
        complain("Invalid thread number[" + found->second + "] invalid!", "checkThreadNum",
                 __LINE__);
    }
}

} // namespace common
} // namespace velto

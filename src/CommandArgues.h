#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace velto {
namespace common {

// Splits a command line into declared options and positional parameters and
// reads option values with validation. Every complaint is a CommonException
// with code WARN_GENERAL.
class CommandArgues {
public:
    CommandArgues();
    ~CommandArgues();

    // declaredKeys: option key (with its '-') -> 0 for a flag, 1 for an option
    // taking the next argument as its value. argv[0] is not looked at.
    void parse(int argc, const char* const argv[], const std::map<std::string, int>& declaredKeys);

    bool existOptionKey(const std::string& key) const;
    std::string getOptionValue(const std::string& key) const;
    const std::vector<std::string>& getParametersRef() const;

    void checkInteger(const std::string& key, const std::string& name, int defaultValue,
                      long long min, long long max, int& out) const;
    void checkFloat(const std::string& key, const std::string& name, float defaultValue,
                    float min, float max, float& out) const;
    void checkString(const std::string& key, const std::string& name,
                     const std::string& defaultValue, const std::set<std::string>& allowedValues,
                     std::string& out) const;
    void checkDirectory(const std::string& key, const std::string& name,
                        const std::string& defaultValue, std::string& out) const;
    void checkThreadNum(const std::string& key, unsigned& out) const;

    void reset();

private:
    std::map<std::string, std::string> options;
    std::vector<std::string> parameters;
};

} // namespace common
} // namespace velto

#pragma once

#include <istream>
#include <map>
#include <memory>
#include <string>

namespace velto {
namespace common {

// The settings of one section of a configuration file.
class Configuration {
public:
    virtual ~Configuration();
    // The section name the object answers to (matched without regard to case).
    virtual std::string getConfigurationName() const = 0;
    virtual std::string toString() const = 0;
    // Takes one item of the section.
    virtual void configure(const std::string& key, const std::string& value) = 0;
};

// A registry of configurations by lower-cased name, and the parser of
// sectioned files ("[section]" headers, "key: value" items, '#' comments)
// that hands each section's items to the configuration of that name.
class Configurations {
public:
    Configurations();
    Configurations(char assignmentChar, char commentChar);

    void registerConfiguration(const std::shared_ptr<Configuration>& configuration);
    // Only an exact (lower-case) name matches.
    std::shared_ptr<Configuration> getConfiguration(const std::string& name) const;
    void clear();
    std::string toString() const;

    void parse(const std::string& path);
    void parse(std::istream& input);

private:
    char assignmentChar;
    char commentChar;
    std::map<std::string, std::shared_ptr<Configuration>> configurations;
};

} // namespace common
} // namespace velto

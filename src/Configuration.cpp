/*
 * Reads a sectioned text file and hands each item to the configuration object registered for its
 * section. One helper reads up to the next header and returns the items together with the name of
 * the section that follows. The parse loop therefore runs one header behind: it delivers the items
 * under the name from the previous round and then takes over the new one. Configurations have to
 * be registered before parsing, since items of a section with no registered object are dropped.
 * Errors are thrown as CommonException, and items delivered before the error stay delivered.
 */
#include "Configuration.h"

#include <fstream>

#include "CommonException.h"
#include "ReturnCaller.h"
#include "StringFacility.h"
#include "winapi.h"

namespace velto {
namespace common {

namespace {

const char* const FILE_NAME = "src/Configuration";

[[noreturn]] void fail(const std::string& message, const char* function, uint32_t line) {
    throw CommonException(CommonException::FAIL_GENERAL, message, FILE_NAME, function, line);
}

// Reads the items of one section, up to the next header or the end of the
// stream. A last line without a line feed is read like any other line.
void _readSectionItems(std::istream& input, uint32_t& lineCounter,
                       std::map<std::string, std::string>& items, std::string& nextSection,
                       char assignChar, char commentChar) {
    items.clear();
    nextSection.clear();
    char buffer[1024];
    for (;;) {
        // A stream that has already failed would yield no more lines, so it is reported here
        // instead of being read again.
        if (!input.good()) {
            fail("Read configure input stream error!", "_readSectionItems", __LINE__);
        }
        ++lineCounter;
        input.getline(buffer, sizeof(buffer));
        const bool atEnd = input.eof();
        // Input that ends with a line feed has one more read that finds nothing; this ends the
        // section without adding an item.
        if (atEnd && input.gcount() == 0) {
            return;
        }
        // getline sets the fail bit when the buffer fills before a line feed, so a line may hold
        // at most 1023 characters plus the terminator.
        if (!atEnd && input.fail()) {
            fail("The " + std::to_string(lineCounter) + " line too long(>1024)!",
                 "_readSectionItems", __LINE__);
        }
        std::string line(buffer);
        StringFacility::trim(line, StringFacility::WHITESPACE);
        if (!line.empty() && line[0] != commentChar) {
            // The comment character cuts the line wherever it stands, as there is no quoting:
            // "path: a#b" gives the value "a". The line cannot become empty, because its first
            // character was just tested not to be the comment character.
            const std::string::size_type comment = line.find(commentChar);
            if (comment != std::string::npos) {
                line.erase(comment);
                StringFacility::rtrim(line, StringFacility::WHITESPACE);
            }
            if (line[0] == '[') {
                if (line.back() != ']' || line.size() < 2) {
                    fail("The " + std::to_string(lineCounter) + " line [" + line +
                             "] incorrect format!",
                         "_readSectionItems", __LINE__);
                }
                nextSection = line.substr(1, line.size() - 2);
                StringFacility::trim(nextSection, StringFacility::WHITESPACE);
                return;
            }
            std::string key = line;
            std::string value;
            // Only the first assignment character splits, so "host: a:80" gives the key "host" and
            // the value "a:80". A line without one becomes a key with an empty value.
            const std::string::size_type assign = line.find(assignChar);
            if (assign != std::string::npos) {
                key = line.substr(0, assign);
                value = line.substr(assign + 1);
            }
            StringFacility::trim(key, StringFacility::WHITESPACE);
            StringFacility::trim(value, StringFacility::WHITESPACE);
            // Keys are compared with regard to case and only within this block. A section that
            // appears twice in the input may repeat a key, and its object is then configured
            // again.
            if (!items.emplace(key, value).second) {
                fail("The " + std::to_string(lineCounter) + " line [" + key + "] repeatedly!",
                     "_readSectionItems", __LINE__);
            }
        }
        // Reached with a last line that had no line feed; that line has been handled by now.
        if (atEnd) {
            return;
        }
    }
}

} // namespace

Configuration::~Configuration() {}

Configurations::Configurations() : assignmentChar(':'), commentChar('#') {}

Configurations::Configurations(char assignmentChar, char commentChar)
    : assignmentChar(assignmentChar), commentChar(commentChar) {}

void Configurations::registerConfiguration(const std::shared_ptr<Configuration>& configuration) {
    if (!configuration) {
        fail("The configuration is NULL!", "registerConfiguration", __LINE__);
    }
    // The name is stored in lower case, which is also how parse looks it up, so two names that
    // differ only in case collide here.
    std::string name = configuration->getConfigurationName();
    StringFacility::toLower(name);
    if (!configurations.emplace(name, configuration).second) {
        fail("The configuration [" + name + "] is already exists!", "registerConfiguration",
             __LINE__);
    }
}

std::shared_ptr<Configuration> Configurations::getConfiguration(const std::string& name) const {
    const auto found = configurations.find(name);
    if (found == configurations.end()) {
        // An unknown name gives an empty pointer, not an exception.
        return std::shared_ptr<Configuration>();
    }
    return found->second;
}

void Configurations::clear() { configurations.clear(); }

std::string Configurations::toString() const {
    std::string text;
    for (const auto& entry : configurations) {
        text += entry.second->toString();
        text += '\n';
    }
    return text;
}

void Configurations::parse(const std::string& path) {
    std::ifstream file(vtmv_ansi_to_local(path.c_str()));
    if (!file.is_open()) {
        fail("The config file [" + path + "] open fail!", "parse", __LINE__);
    }
    ReturnCaller closer([&file]() { file.close(); });
    // A leading EF BB BF, the UTF-8 byte order mark, is skipped; left in place it would become
    // part of the first line and hide a header there.
    char mark[3] = {0, 0, 0};
    file.read(mark, 3);
    if (!(file.gcount() == 3 && static_cast<unsigned char>(mark[0]) == 0xEF &&
          static_cast<unsigned char>(mark[1]) == 0xBB &&
          static_cast<unsigned char>(mark[2]) == 0xBF)) {
        // A file shorter than three bytes has set the end and fail bits, and seekg does nothing
        // while the fail bit is set, so clear has to come first.
        file.clear();
        file.seekg(0);
    }
    parse(file);
}

void Configurations::parse(std::istream& input) {
    std::string section;
    uint32_t lineCounter = 0;
    std::map<std::string, std::string> items;
    std::string nextSection;
    // For "[Net]" followed by "port: 80" the first round returns no items and the next name "Net";
    // the second reads port and looks up "net". Items before the first header are looked up under
    // the empty name.
    while (!input.eof()) {
        _readSectionItems(input, lineCounter, items, nextSection, assignmentChar, commentChar);
        if (!items.empty()) {
            std::string name = section;
            StringFacility::toLower(name);
            const auto found = configurations.find(name);
            if (found != configurations.end()) {
                // The map hands the items over in key order, not in the order of the file.
                for (const auto& item : items) {
                    found->second->configure(std::string(item.first), std::string(item.second));
                }
            }
        }
        section = nextSection;
    }
}

} // namespace common
} // namespace velto

#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velto {
namespace common {

// Static helpers over the ANSI file-system functions. Both "/" and "\" separate
// path components. Every failure raises CommonException (code FAIL_GENERAL).
class FileSystemFacility {
public:
    static const char PATH_SEPARATOR;
    static const int OSSTYLE_UNIX;
    static const int OSSTYLE_WINDOWS;
    static const int16_t FSFLAG_FILE;
    static const int16_t FSFLAG_DIRECTORY;
    static const int16_t FSFLAG_ANY;
    static const std::string WIN32_ERROR;

    // True when the path exists as a kind that `flags` accepts; `kind` receives
    // FSFLAG_FILE, FSFLAG_DIRECTORY or 0 (missing).
    static bool exists(const std::string& path, int16_t flags, int16_t& kind);
    static bool exists(const std::string& path, int16_t flags);
    static void createDirectory(const std::string& directory);
    static void createDirectoryRecursively(const std::string& directory);
    static std::string normalizeDirectory(const std::string& directory);
    static std::string normalizeDirectory(const std::string& directory, int style);
    static void decomposePath(const std::string& path, std::string* directory, std::string* name,
                              std::string* extension);
    static void movePath(const std::string& from, const std::string& to);
    static void deleteFile(const std::string& path);
    static void removePathRecursively(const std::string& path);
    static void makePathNotExists(const std::string& path);
    // A file is copied to the destination path (or into it when it ends with a
    // separator); a directory's contents are copied into the destination directory.
    static void copyPathRecursively(const std::string& sourcePath,
                                    const std::string& destinationPath);
    static std::string getCurrentDirectory();
    static uint64_t getFreeSpaceInDirectory(const std::string& directory);
    static int64_t getFileSize(const std::string& path);
    // Reads from `offset` up to `length` bytes (0: to the end). With no buffer
    // (or bufferSize 0) one of count + 1 bytes is made; a zero byte follows the
    // data when there is room. Returns the count read.
    static uint32_t readFileContent(const std::string& path, uint32_t offset, uint32_t length,
                                    std::shared_ptr<char[]>& buffer, uint32_t bufferSize);
};

} // namespace common
} // namespace velto

/*
 * Wraps Windows file calls and turns their failures into CommonException. Single operations call
 * the system directly and report its last error, while recursive copy and delete go through the
 * shell, which returns codes of its own that are looked up in a table. Path functions accept both
 * slash and backslash as separators. Directory creation builds on the existence test and is in
 * turn used by the recursive copy. Reading a file's content goes through a standard stream
 * instead.
 */
#include "FileSystemFacility.h"

#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "CommonException.h"
#include "CommonFacility.h"
#include "StringFacility.h"
#include "winapi.h"

namespace velto {
namespace common {

namespace {

const char* const FILE_NAME = "src/FileSystemFacility";

[[noreturn]] void fail(const std::string& message, const char* function, uint32_t line) {
    throw CommonException(CommonException::FAIL_GENERAL, message, FILE_NAME, function, line);
}

// Has to be called right after the failed system call, since any further call may overwrite the
// last error.
[[noreturn]] void failWithLastError(const char* function, uint32_t line) {
    fail(CommonFacility::formatErrorMessage(GetLastError()), function, line);
}

// The shell's copy and delete return these values directly and do not set them as the last error,
// so they need their own texts. A value that is not listed becomes "unknown error".
const std::map<int, std::string> SHFILEOPERATION_ERROR_TABLE = {
    {0x71, "The source and destination files are the same file"},
    {0x72, "Multiple file paths were specified in the source buffer, but only one destination "
           "file path"},
    {0x73, "Rename operation was specified but the destination path is a different directory. "
           "Use the move operation instead"},
    {0x74, "The source is a root directory, which cannot be moved or renamed"},
    {0x75, "The operation was canceled by the user, or silently canceled if the appropriate "
           "flags were supplied to SHFileOperation"},
    {0x76, "The destination is a subtree of the source"},
    {0x78, "Security settings denied access to the source"},
    {0x79, "The source or destination path exceeded or would exceed MAX_PATH"},
    {0x7A, "The operation involved multiple destination paths, which can fail in the case of a "
           "move operation"},
    {0x7C, "The path in the source or destination or both was invalid"},
    {0x7D, "The source and destination have the same parent folder"},
    {0x7E, "The destination path is an existing file"},
    {0x80, "The destination path is an existing folder"},
    {0x81, "The name of the file exceeds MAX_PATH"},
    {0x82, "The destination is a read-only CD-ROM, possibly unformatted"},
    {0x83, "The destination is a read-only DVD, possibly unformatted"},
    {0x84, "The destination is a writable CD-ROM, possibly unformatted"},
    {0x85, "The file involved in the operation is too large for the destination media or file "
           "system"},
    {0x86, "The source is a read-only CD-ROM, possibly unformatted"},
    {0x87, "The source is a read-only DVD, possibly unformatted"},
    {0x88, "The source is a writable CD-ROM, possibly unformatted"},
    {0xB7, "MAX_PATH was exceeded during the operation"},
    {0x402, "An unknown error occurred. This is typically due to an invalid path in the source "
            "or destination. This error does not occur on Windows Vista and later"},
    {0x10000, "An unspecified error occurred on the destination"},
    {0x10074, "Destination is a root directory and cannot be renamed"},
};

std::string getMessageOfSHFileOperationError(int code) {
    const auto found = SHFILEOPERATION_ERROR_TABLE.find(code);
    return found == SHFILEOPERATION_ERROR_TABLE.end() ? "unknown error" : found->second;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool endsWithSeparator(const std::string& text) {
    return !text.empty() && isSeparator(text.back());
}

std::string::size_type lastSeparator(const std::string& text) {
    return text.find_last_of("/\\");
}

// Splits at the last dot and drops it: "a.tar.gz" gives "a.tar" and "gz", ".profile" gives an
// empty name and "profile". Either output may be null when the caller does not want it.
void _decomposeFilename(const std::string& text, std::string* name, std::string* extension) {
    const std::string::size_type dot = text.rfind('.');
    if (dot == std::string::npos) {
        if (name != nullptr) *name = text;
        if (extension != nullptr) extension->clear();
        return;
    }
    if (name != nullptr) *name = text.substr(0, dot);
    if (extension != nullptr) *extension = text.substr(dot + 1);
}

// One shell operation on one path; the lists end with an extra zero byte.
int shellOperation(UINT function, const char* from, const char* to) {
    SHFILEOPSTRUCTA operation;
    // Zeroing first gives a defined value to the fields that are not assigned below.
    std::memset(&operation, 0, sizeof(operation));
    operation.hwnd = nullptr;
    operation.wFunc = function;
    operation.pFrom = from;
    operation.pTo = to;
    // Suppresses the progress window and answers yes to every confirmation, so existing targets
    // are overwritten without a question.
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
    operation.hNameMappings = nullptr;
    operation.lpszProgressTitle = nullptr;
    return SHFileOperationA(&operation);
}

} // namespace

const char FileSystemFacility::PATH_SEPARATOR = '\\';
const int FileSystemFacility::OSSTYLE_UNIX = 1;
const int FileSystemFacility::OSSTYLE_WINDOWS = 2;
const int16_t FileSystemFacility::FSFLAG_FILE = 1;
const int16_t FileSystemFacility::FSFLAG_DIRECTORY = 2;
// The two kinds are single bits, and this is both together: 1 | 2 = 3.
const int16_t FileSystemFacility::FSFLAG_ANY = 3;
const std::string FileSystemFacility::WIN32_ERROR = "Win32Error";

// Reports in kind what is there even when flags do not ask for it: a file tested with
// FSFLAG_DIRECTORY returns false with kind set to FSFLAG_FILE. If the attributes cannot be read,
// for whatever reason, kind is 0 and the path counts as absent.
bool FileSystemFacility::exists(const std::string& path, int16_t flags, int16_t& kind) {
    kind = 0;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        kind = FSFLAG_DIRECTORY;
        return (flags & FSFLAG_DIRECTORY) != 0;
    }
    kind = FSFLAG_FILE;
    return (flags & FSFLAG_FILE) != 0;
}

bool FileSystemFacility::exists(const std::string& path, int16_t flags) {
    int16_t kind = 0;
    return exists(path, flags, kind);
}

// Creates one level only, and throws if the parent is missing or the directory already exists.
void FileSystemFacility::createDirectory(const std::string& directory) {
    if (!CreateDirectoryA(directory.c_str(), nullptr)) {
        failWithLastError("createDirectory", __LINE__);
    }
}

// Walks up from the full path to the nearest existing directory, collecting what is missing, then
// creates the collected paths from the top down. With C:\a present, C:\a\b\c collects C:\a\b\c and
// C:\a\b. If a creation fails, the levels made before it remain.
void FileSystemFacility::createDirectoryRecursively(const std::string& directory) {
    if (directory.empty()) {
        fail("directory is empty", "createDirectoryRecursively", __LINE__);
    }
    std::string path = directory;
    // With the trailing separator left on, the walk would list the same directory twice, and
    // creating it the second time would fail.
    if (endsWithSeparator(path)) {
        path.pop_back();
    }
    std::vector<std::string> missing;
    while (!path.empty()) {
        int16_t kind = 0;
        // The return value is not needed; kind separates directory, file and absent.
        exists(path, FSFLAG_ANY, kind);
        if (kind == FSFLAG_DIRECTORY) {
            break;
        }
        if (kind == FSFLAG_FILE) {
            fail("[" + path + "] is file", "createDirectoryRecursively", __LINE__);
        }
        missing.push_back(path);
        const std::string::size_type separator = lastSeparator(path);
        // Stops at the top: a relative path has no separator left, one at position 0 is the root,
        // and one after ':' follows the drive, which cannot be created.
        if (separator == std::string::npos || separator == 0 || path[separator - 1] == ':') {
            break;
        }
        path.erase(separator);
    }
    // The deepest path was collected first, so running backwards makes each parent before its
    // child.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        createDirectory(*it);
    }
}

std::string FileSystemFacility::normalizeDirectory(const std::string& directory) {
    return normalizeDirectory(directory, OSSTYLE_WINDOWS);
}

// Unifies the separators for the style and ends the text with one. A style that is neither of the
// two returns the text unchanged.
std::string FileSystemFacility::normalizeDirectory(const std::string& directory, int style) {
    std::string text = directory;
    std::string separator;
    if (style == OSSTYLE_UNIX) {
        StringFacility::findAndReplace(text, "\\", "/");
        separator = "/";
    } else if (style == OSSTYLE_WINDOWS) {
        StringFacility::findAndReplace(text, "/", "\\");
        separator = "\\";
    } else {
        return text;
    }
    // An empty text stays empty, because a separator added to it would name the root.
    if (!text.empty() && text.back() != separator[0]) {
        text += separator;
    }
    return text;
}

// Splits C:\a\b.txt into "C:\a", "b" and "txt"; the separator and the dot are dropped. Any output
// may be null.
void FileSystemFacility::decomposePath(const std::string& path, std::string* directory,
                                       std::string* name, std::string* extension) {
    // These forms name a directory, so the whole text goes there, including a trailing separator.
    // Without the test, the dot in "." or ".." would be taken for the start of an extension.
    if (path.empty() || path == "." || path == ".." || endsWithSeparator(path)) {
        if (directory != nullptr) *directory = path;
        if (name != nullptr) name->clear();
        if (extension != nullptr) extension->clear();
        return;
    }
    const std::string::size_type separator = lastSeparator(path);
    if (separator == std::string::npos) {
        if (directory != nullptr) directory->clear();
        _decomposeFilename(path, name, extension);
        return;
    }
    if (directory != nullptr) *directory = path.substr(0, separator);
    _decomposeFilename(path.substr(separator + 1), name, extension);
}

// The system refuses the move if the destination already exists, and that refusal is thrown like
// any other error.
void FileSystemFacility::movePath(const std::string& from, const std::string& to) {
    if (!MoveFileA(from.c_str(), to.c_str())) {
        failWithLastError("movePath", __LINE__);
    }
}

void FileSystemFacility::deleteFile(const std::string& path) {
    if (!DeleteFileA(path.c_str())) {
        failWithLastError("deleteFile", __LINE__);
    }
}

void FileSystemFacility::removePathRecursively(const std::string& path) {
    // The two extra zero bytes end the path and then the list. With only one, the shell would read
    // on in memory and take what follows for further paths to delete.
    std::vector<char> from(path.size() + 2, '\0');
    std::memcpy(from.data(), path.data(), path.size());
    const int result = shellOperation(FO_DELETE, from.data(), nullptr);
    if (result != 0) {
        fail(getMessageOfSHFileOperationError(result), "removePathRecursively", __LINE__);
    }
}

void FileSystemFacility::makePathNotExists(const std::string& path) {
    removePathRecursively(path);
}

void FileSystemFacility::copyPathRecursively(const std::string& sourcePath,
                                             const std::string& destinationPath) {
    if (sourcePath.empty() || destinationPath.empty()) {
        fail("srcPath or dstPath is empty", "copyPathRecursively", __LINE__);
    }
    // Each buffer below holds 256 bytes. A source of 249 characters can grow by a separator and
    // '*' to 251, which still leaves five zero bytes for the double zero.
    if (sourcePath.size() > 249 || destinationPath.size() > 249) {
        fail("srcPath or dstPath is too long", "copyPathRecursively", __LINE__);
    }
    const DWORD attributes = GetFileAttributesA(sourcePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        fail("srcPath not exist", "copyPathRecursively", __LINE__);
    }
    char from[256];
    char to[256];
    std::memset(from, 0, sizeof(from));
    std::memset(to, 0, sizeof(to));
    std::string source = sourcePath;
    // For a directory the source becomes C:\src\*, so its contents go into the destination;
    // without the '*' the directory itself would be copied in as a subdirectory. The destination
    // is created beforehand to receive them.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!endsWithSeparator(source)) {
            source += '\\';
        }
        source += '*';
        createDirectoryRecursively(destinationPath);
    } else if (endsWithSeparator(destinationPath)) {
        createDirectoryRecursively(destinationPath);
    }
    std::memcpy(from, source.data(), source.size());
    std::memcpy(to, destinationPath.data(), destinationPath.size());
    const int result = shellOperation(FO_COPY, from, to);
    if (result != 0) {
        fail(getMessageOfSHFileOperationError(result), "copyPathRecursively", __LINE__);
    }
}

std::string FileSystemFacility::getCurrentDirectory() {
    // A directory longer than the first buffer is read whole with a buffer of the size asked.
    std::vector<char> buffer(256);
    for (;;) {
        const DWORD length =
            GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            failWithLastError("getCurrentDirectory", __LINE__);
        }
        // On success the length leaves out the terminator, so it is below the buffer size; if the
        // buffer is too small it is the size needed, terminator included. A directory of 300
        // characters returns 301 first, and 300 on the second round. The loop also covers a
        // directory that grows longer between two calls.
        if (length < buffer.size()) {
            return std::string(buffer.data(), length);
        }
        buffer.resize(length + 1);
    }
}

// Returns what the calling user may still use, which under disk quotas can be less than the free
// space of the volume.
uint64_t FileSystemFacility::getFreeSpaceInDirectory(const std::string& directory) {
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    ULARGE_INTEGER free;
    available.QuadPart = 0;
    if (!GetDiskFreeSpaceExA(directory.c_str(), &available, &total, &free)) {
        failWithLastError("getFreeSpaceInDirectory", __LINE__);
    }
    return available.QuadPart;
}

int64_t FileSystemFacility::getFileSize(const std::string& path) {
    // An access of 0 asks for no right to read the data, which is enough to query the size.
    // Opening a directory this way fails and is thrown.
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failWithLastError("getFileSize", __LINE__);
    }
    LARGE_INTEGER size;
    size.QuadPart = 0;
    const BOOL ok = GetFileSizeEx(file, &size);
    // Saved before CloseHandle, which could overwrite it; the handle is closed before the throw so
    // that a failure does not leak it.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) {
        // A size that cannot be read is reported, not returned as 0.
        fail(CommonFacility::formatErrorMessage(error), "getFileSize", __LINE__);
    }
    return size.QuadPart;
}

// Works on the part of the file that starts at offset; a length of 0 means everything up to the
// end. With 10 bytes and offset 4, a length of 0 or 20 selects 6 bytes and a length of 3 selects
// 3.
uint32_t FileSystemFacility::readFileContent(const std::string& path, uint32_t offset,
                                             uint32_t length, std::shared_ptr<char[]>& buffer,
                                             uint32_t bufferSize) {
    // Opening at the end lets tellg give the size, so the seek further down is needed before
    // reading.
    std::ifstream file(vtmv_ansi_to_local(path.c_str()), std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
        fail("Open [" + path + "] FAIL!", "readFileContent", __LINE__);
    }
    const std::streamoff end = file.tellg();
    const uint64_t size = end > 0 ? static_cast<uint64_t>(end) : 0;
    // Returns before the buffer is touched, so an empty pointer stays empty here.
    if (offset >= size) {
        return 0;
    }
    uint64_t count = length;
    // The sum is formed in 64 bits, as offset and length together can exceed 32 bits.
    if (length == 0 || static_cast<uint64_t>(offset) + length >= size) {
        count = size - offset;
    }
    // Keeps the count and the extra byte for the terminator within 32 bits, so the cast at the
    // return loses nothing.
    if (count >= 0xFFFFFFFFULL) {
        fail("[" + path + "] too large!", "readFileContent", __LINE__);
    }
    uint64_t capacity = bufferSize;
    // Without a buffer, or with a stated size of 0, a new one is allocated and replaces what the
    // pointer held. Otherwise the caller's buffer is used and has to be at least bufferSize bytes
    // long.
    if (bufferSize == 0 || !buffer) {
        buffer.reset(new char[count + 1]);
        capacity = count + 1;
    } else if (count > bufferSize) {
        fail("Memory [" + std::to_string(bufferSize) + "] INSUFFICIENT[" + std::to_string(count) +
                 "]!",
             "readFileContent", __LINE__);
    }
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(buffer.get(), static_cast<std::streamsize>(count));
    // An allocated buffer has room for the terminator. A caller's buffer gets one only if a byte
    // is left over: with 8 bytes in a buffer of 8 the text is not terminated.
    if (count < capacity) {
        buffer[count] = '\0';
    }
    file.close();
    return static_cast<uint32_t>(count);
}

} // namespace common
} // namespace velto

// Last-error value, Linux errno to Windows error codes, the system's error texts and the
// version record.
#include "platform_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/utsname.h>

namespace {
// Each thread has its own value, starting at 0, so a failure in one thread never overwrites the
// code another is about to read. The functions below set it on failure and leave it alone on
// success, so read it only after a call has failed.
thread_local DWORD last_error = 0;

// One row pairs a code with its text. The texts are stored without a line break, because
// FormatMessageA decides whether to add one.
struct MessageText {
    DWORD code;
    const char *text;
};

// The system's texts for the codes this layer gives.
const MessageText message_texts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_CRC, "Data error (cyclic redundancy check)."},
    {ERROR_SEEK, "The drive cannot locate a specific area or track on the disk."},
    {ERROR_SECTOR_NOT_FOUND, "The drive cannot find the sector requested."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION, "The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_DEV_NOT_EXIST, "The specified network resource or device is no longer available."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_NEGATIVE_SEEK, "An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_INVALID_ADDRESS, "Attempt to access invalid address."},
    {ERROR_NO_TOKEN, "An attempt was made to reference a token that does not exist."},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system."},
};

// Linear search that gives nullptr for a code without a row. Every code that
// win32_error_from_errno can return has one, so a new mapping there needs a new row here, or its
// message lookup will fail.
const char *message_text(DWORD code) {
    for (const auto &m : message_texts)
        if (m.code == code)
            return m.text;
    return nullptr;
}
} // namespace

DWORD GetLastError(void) { return last_error; }
void SetLastError(DWORD dwErrCode) { last_error = dwErrCode; }

namespace vtmv_platform {

// Translates an errno value to the nearest Windows code. path is optional and matters only for
// ENOENT; it must be the path whose use failed, since its parent directory is examined on disk.
DWORD win32_error_from_errno(int err, const std::string *path) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
        // Linux has one errno where Windows tells a missing file from a missing directory. For
        // "/a/b/c" the parent "/a/b" is tested: if it is a directory, the file is what is missing,
        // otherwise the path is.
        if (path) {
            std::string parent = *path;
            // Trailing slashes go first, or "/a/b/" would yield "/a/b" as its own parent instead
            // of "/a". The size test keeps a lone "/" from becoming empty.
            while (parent.size() > 1 && parent.back() == '/')
                parent.pop_back();
            auto slash = parent.rfind('/');
            // A name without a slash is relative to the working directory, so no parent is tested
            // and the file itself is reported missing. For "/x" the slash is at 0 and the parent
            // is "/", not an empty string.
            if (slash != std::string::npos) {
                parent = slash == 0 ? "/" : parent.substr(0, slash);
                struct stat st;
                if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    return ERROR_PATH_NOT_FOUND;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    // Windows also answers with access denied when a directory is opened as if it were a file,
    // hence EISDIR in this group.
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EIO: return ERROR_IO_DEVICE;
    case ENXIO:
    case ENODEV: return ERROR_DEV_NOT_EXIST;
    case ENOMEDIUM: return ERROR_NOT_READY;
    case EBUSY: return ERROR_BUSY;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ESPIPE: return ERROR_SEEK;
    case EFAULT: return ERROR_INVALID_ADDRESS;
    // On Linux EOPNOTSUPP has the same value as ENOTSUP, so it is covered here, and a case of its
    // own would not compile.
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
    }
}

// errno must still be that of the failed call, so nothing that can change it may come in between.
// The parent test may itself alter errno, so use the returned code afterwards.
DWORD fail_errno(const std::string *path) {
    DWORD code = win32_error_from_errno(errno, path);
    SetLastError(code);
    return code;
}

DWORD fail(DWORD code) {
    SetLastError(code);
    return code;
}

} // namespace vtmv_platform

using vtmv_platform::fail;

DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, va_list *Arguments) {
    (void)lpSource;
    (void)dwLanguageId;
    (void)Arguments;
    // lpBuffer is needed in both modes: it is either the destination itself or, with
    // FORMAT_MESSAGE_ALLOCATE_BUFFER, the address of a pointer to fill. Sources other than the
    // system table are refused even when combined with the system flag.
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) ||
        (dwFlags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) || !lpBuffer) {
        fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char *text = message_text(dwMessageId);
    if (!text) {
        fail(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    std::string message = text;
    // With a width of 0 the text gets its closing line break; with FORMAT_MESSAGE_MAX_WIDTH_MASK
    // set it stays a bare line, which suits callers that embed it in a longer message.
    DWORD width = dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    if (width == 0)
        message += "\r\n"; // the system's texts end with a line break
    // The length leaves out the terminating zero, as does the return value. "The device is not
    // ready." has 24 characters, so with the line break the length is 26 and a caller's buffer
    // needs 27 bytes.
    const DWORD length = (DWORD)message.size();
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // In this mode nSize is a minimum, not a limit: for a length of 26, nSize 0 allocates 27
        // bytes and nSize 256 allocates 256. The caller owns the block and releases it with
        // LocalFree.
        size_t bytes = std::max<size_t>(length + 1, nSize);
        char *block = static_cast<char *>(std::malloc(bytes));
        if (!block) {
            fail(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(block, message.c_str(), length + 1);
        *reinterpret_cast<char **>(lpBuffer) = block;
        return length;
    }
    // A short buffer is refused as a whole and left untouched; the text is never cut.
    if (nSize < length + 1) {
        fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, message.c_str(), length + 1);
    return length;
}

// Matches the malloc in FormatMessageA, so pass only such blocks or null, which free ignores. The
// null result is the Windows sign of success.
HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    if (!lpVersionInformation) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    // The caller sets the size field first; it tells which of the two layouts the memory has and
    // so how much may be written.
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        fail(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    struct utsname u;
    if (uname(&u) != 0) {
        vtmv_platform::fail_errno();
        return FALSE;
    }
    unsigned major = 0, minor = 0, patch = 0;
    // Parsing stops at the first part that does not fit, and the parts not reached stay 0:
    // "6.1.0-13" gives 6, 1, 0, and "6.1-rc2" gives 6, 1 with patch 0.
    std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch);
    // Clears all but the leading size field, which the caller set and which is still needed to
    // recognise the extended record.
    std::memset(reinterpret_cast<char *>(lpVersionInformation) + sizeof(DWORD), 0,
                size - sizeof(DWORD));
    lpVersionInformation->dwMajorVersion = major;
    lpVersionInformation->dwMinorVersion = minor;
    lpVersionInformation->dwBuildNumber = patch;
    lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
    const std::string text = std::string(u.sysname) + " " + u.release + " " + u.version;
    // Keeps one byte for the terminating zero, so a long kernel description is cut to fit the
    // fixed array.
    const size_t n = std::min(text.size(), sizeof lpVersionInformation->szCSDVersion - 1);
    std::memcpy(lpVersionInformation->szCSDVersion, text.data(), n);
    lpVersionInformation->szCSDVersion[n] = '\0';
    if (size == sizeof(OSVERSIONINFOEXA)) {
        auto *ex = reinterpret_cast<LPOSVERSIONINFOEXA>(lpVersionInformation);
        ex->wProductType = VER_NT_WORKSTATION;
    }
    return TRUE;
}

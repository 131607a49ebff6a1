// Handles: raw devices ("\\.\PhysicalDrive<n>", "\\.\<letter>:") and ordinary files, with
// the reads, writes, positions, sizes and control codes the program uses.
#include "platform_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_map>

using namespace vtmv_platform;

namespace {

// Gives the program Win32-style file calls on top of Linux descriptors. An open call builds an
// Object, puts it in a table shared by the whole process and hands out the table key as the
// HANDLE; later calls look the Object up again by that key. Reads, writes and seeks take the
// Object's own lock, since they share one position, while the table has a separate lock held just
// for lookups and changes. Device handles show either a whole disk or a window of it, and answer
// control codes from the facts stored when they were opened. Failures are reported through the
// last-error value, as callers of these functions expect.
constexpr uint32_t image_heads = 255;
constexpr uint32_t image_sectors_per_track = 63;

// State behind one handle, shared by the table and by the calls now using it. It owns the
// descriptor, so an early return while opening closes the file without extra code.
struct Object {
    int fd = -1;
    bool device = false;
    Device dev;
    uint64_t size = 0; // devices: bytes the device holds
    bool can_read = false;
    bool can_write = false;
    bool write_protected = false; // a device handle asked for writing: its writes fail
    bool directory = false;
    // Empty means keep the file; otherwise the local path to unlink once the descriptor is closed.
    std::string delete_on_close;
    std::mutex mutex; // position and the calls that move it
    uint64_t position = 0;

    ~Object() {
        if (fd >= 0)
            close(fd);
        if (!delete_on_close.empty())
            unlink(delete_on_close.c_str());
    }
};

// Guards both the table and next_handle. It is not held during input or output, so a slow read on
// one handle does not block the others.
std::mutex table_mutex;
std::unordered_map<uintptr_t, std::shared_ptr<Object>> table;
uintptr_t next_handle = 0x1000;

} // namespace

// Returns copies of the Device records, so the caller can use them after handles are closed. A
// device opened twice appears twice.
std::vector<Device> vtmv_platform::open_devices() {
    std::vector<Device> out;
    std::lock_guard<std::mutex> lock(table_mutex);
    for (const auto &entry : table)
        if (entry.second->device)
            out.push_back(entry.second->dev);
    return out;
}

namespace {

// Keys start at 0x1000 and rise by 4 (0x1000, 0x1004, ...). A closed key is not put back for
// reuse, so a stale handle fails the lookup instead of reaching a newer object.
HANDLE add_handle(std::shared_ptr<Object> object) {
    std::lock_guard<std::mutex> lock(table_mutex);
    uintptr_t h = next_handle;
    next_handle += 4;
    table.emplace(h, std::move(object));
    return reinterpret_cast<HANDLE>(h);
}

// The returned shared_ptr keeps the Object, and so its descriptor, alive for the rest of the call
// even if another thread closes the handle meanwhile. On null the last error is already set, so
// callers just return their own failure value.
std::shared_ptr<Object> get_handle(HANDLE h) {
    {
        std::lock_guard<std::mutex> lock(table_mutex);
        auto it = table.find(reinterpret_cast<uintptr_t>(h));
        if (it != table.end())
            return it->second;
    }
    fail(ERROR_INVALID_HANDLE);
    return nullptr;
}

// Either slash is accepted in each place, so "//./C:" counts as a device name just like "\\.\C:".
// The tests stop at the first mismatch.
bool is_device_name(const char *name) {
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    return sep(name[0]) && sep(name[1]) && name[2] == '.' && sep(name[3]);
}

// st_size says nothing useful for a block device, so the kernel is asked for its byte count
// instead. On false, errno still holds the cause for the caller to report.
bool backing_size(int fd, uint64_t &size) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (S_ISBLK(st.st_mode))
        return ioctl(fd, BLKGETSIZE64, &size) == 0;
    size = (uint64_t)st.st_size;
    return true;
}

// Resolves the name through find_device, opens the backing disk or image and fixes the handle's
// size for its whole life. A volume has no descriptor of its own kind: it opens the disk's path,
// and reads add the volume's offset.
HANDLE open_device(const char *name, DWORD access, DWORD disposition) {
    DWORD error;
    auto dev = find_device(name, error);
    if (!dev) {
        fail(error);
        return INVALID_HANDLE_VALUE;
    }
    // A device must already exist, so the dispositions that create or truncate are refused.
    if (disposition != OPEN_EXISTING) {
        fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<Object>();
    object->device = true;
    object->dev = *dev;
    object->can_read = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
    // Disks, volumes and images are evidence: they are opened for reading only, whatever
    // access is asked, so that nothing in the program can write to them and an image on a
    // read-only mount opens. A handle asked for writing behaves as on a write-protected
    // medium: it opens, and its writes fail with ERROR_WRITE_PROTECT.
    object->write_protected = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
    object->fd = open(dev->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (object->fd < 0) {
        fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : win32_error_from_errno(errno));
        return INVALID_HANDLE_VALUE;
    }
    uint64_t size = 0;
    if (!backing_size(object->fd, size)) {
        // errno is turned into the last error before the return destroys object, whose close could
        // change errno.
        fail_errno();
        return INVALID_HANDLE_VALUE;
    }
    // The backing is measured afresh here, so it may differ from what the volume's record assumed.
    // With offset 1 MiB and length 10 MiB on a backing of 5 MiB, the handle gets 4 MiB; the first
    // test keeps the subtraction from wrapping.
    if (dev->is_volume) {
        // A view of a stretch of its disk: never beyond what the disk holds.
        object->size = dev->offset >= size ? 0 : std::min(dev->length, size - dev->offset);
    } else {
        object->size = size;
    }
    SetLastError(NO_ERROR);
    return add_handle(std::move(object));
}

// Maps access and disposition to open(2) flags for an ordinary file, with directories handled
// apart. The Object enters the table only after everything has succeeded.
HANDLE open_file(const char *name, DWORD access, DWORD disposition, DWORD flags) {
    const std::string path = local_path(name);
    if (path.empty()) {
        fail(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<Object>();
    object->can_read = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
    object->can_write = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);

    struct stat st;
    // Looked up before opening, because afterwards a file just created cannot be told from one
    // that was there; the last error at the end depends on it.
    const bool existed = stat(path.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) {
        // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS and a disposition that neither
        // creates nor truncates. CREATE_NEW reports that the name exists; the other refusals
        // report denied access.
        if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_NEW ||
            disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
            fail(existed && disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        object->directory = true;
        // Cleared whatever access was asked, so a write is turned away by read_or_write before it
        // reaches the descriptor.
        object->can_write = false;
        object->fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (object->fd < 0) {
            fail_errno(&path);
            return INVALID_HANDLE_VALUE;
        }
        SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : NO_ERROR);
        return add_handle(std::move(object));
    }

    int oflags = O_CLOEXEC;
    switch (disposition) {
    // O_EXCL makes the existence test and the creation one step, so of two callers racing for the
    // name just one succeeds.
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
        // Truncating changes the file, so it is refused on a handle without write access.
        if (!object->can_write) {
            fail(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        oflags |= O_TRUNC;
        break;
    default: fail(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    // O_RDONLY is zero, so a read-only request adds no flag. A request for neither reading nor
    // writing uses O_PATH, which still allows fstat and so the size calls; it is not used with
    // O_CREAT or O_TRUNC, because O_PATH ignores them and nothing would be created or emptied.
    if (object->can_read && object->can_write)
        oflags |= O_RDWR;
    else if (object->can_write)
        oflags |= O_WRONLY;
    else if (!object->can_read && !(oflags & (O_CREAT | O_TRUNC)))
        oflags |= O_PATH; // attributes only
    if (flags & FILE_FLAG_WRITE_THROUGH)
        oflags |= O_DSYNC;
    // The mode matters only when the file is created, and the process umask still takes bits away
    // from it.
    object->fd = open(path.c_str(), oflags, 0666);
    if (object->fd < 0) {
        if (errno == EEXIST)
            fail(ERROR_FILE_EXISTS);
        else
            fail_errno(&path);
        return INVALID_HANDLE_VALUE;
    }
    // Set only after the open succeeded, so a failed open never removes a file.
    if (flags & FILE_FLAG_DELETE_ON_CLOSE)
        object->delete_on_close = path;
    // The call succeeds either way; the last error tells the caller whether the file was already
    // there.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : NO_ERROR);
    return add_handle(std::move(object));
}

// Current size of what the handle stands for.
bool object_size(Object &o, uint64_t &size) {
    // A device's size was settled when it was opened; a file is measured on each call because it
    // can grow or shrink.
    if (o.device) {
        size = o.size;
        return true;
    }
    struct stat st;
    if (fstat(o.fd, &st) != 0) {
        fail_errno();
        return false;
    }
    // Anything but a regular file, such as a directory, is reported as 0 bytes.
    size = S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0;
    return true;
}

// The cast comes before the shift, since shifting a 32-bit value by 32 is undefined. OffsetHigh 1
// with Offset 512 gives 4294967808.
uint64_t overlapped_position(const OVERLAPPED *ov) {
    return ((uint64_t)ov->OffsetHigh << 32) | ov->Offset;
}

// Reads or writes `count` bytes at `at`, as far as the file gives; false on an error.
bool transfer(int fd, bool write, void *buffer, size_t count, uint64_t at, size_t &done) {
    done = 0;
    char *p = static_cast<char *>(buffer);
    // One system call may move fewer bytes than asked. If 4096 are wanted and the first call gives
    // 1000, the next asks for 3096 at at + 1000.
    while (done < count) {
        ssize_t r = write ? pwrite(fd, p + done, count - done, (off_t)(at + done))
                          : pread(fd, p + done, count - done, (off_t)(at + done));
        if (r < 0) {
            // A signal arrived before any byte moved, so the same request is simply repeated.
            if (errno == EINTR)
                continue;
            return false;
        }
        // The end of the file: the loop stops and the call still counts as a success, with done
        // below count.
        if (r == 0)
            break;
        done += (size_t)r;
    }
    return true;
}

// Shared body of ReadFile and WriteFile. It checks the handle, access and buffer, picks the
// position, clips device requests to the handle's window, transfers, and then moves the position.
BOOL read_or_write(HANDLE h, bool write, void *buffer, DWORD count, LPDWORD done_out,
                   LPOVERLAPPED ov) {
    // Cleared before the first check, so every failing path leaves a count of 0.
    if (done_out)
        *done_out = 0;
    auto o = get_handle(h);
    if (!o)
        return FALSE;
    // The check rests on the flags set at opening, so a refused request never reaches the
    // descriptor. The error depends on the kind of handle: a device opened with write access says
    // write-protected, not access denied.
    if (write ? !o->can_write : !o->can_read) {
        fail(o->directory ? ERROR_INVALID_FUNCTION
                          : write && o->write_protected ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (count > 0 && !buffer) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Held from reading the position to storing the new one; otherwise two threads reading on one
    // handle could both get the same bytes.
    std::lock_guard<std::mutex> lock(o->mutex);
    // An OVERLAPPED only supplies the starting offset here. The call still blocks until done, and
    // the handle's position moves to the end of this transfer too.
    const uint64_t position = ov ? overlapped_position(ov) : o->position;
    size_t want = count;
    uint64_t at = position;
    if (o->device) {
        const uint32_t ss = o->dev.sector_size;
        // Raw devices are addressed in whole sectors. With 512-byte sectors, position 1024 and
        // count 4096 pass, while a count of 100 is refused.
        if (position % ss != 0 || count % ss != 0) {
            fail(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (position >= o->size) {
            if (write && count > 0) {
                fail(ERROR_SECTOR_NOT_FOUND);
                return FALSE;
            }
            want = 0; // a read at or past the end gives nothing
        } else {
            // Clips the request at the handle's end. With size 10240, position 9728 and count
            // 1024, only 512 bytes are wanted, so a volume handle never runs into the next volume.
            want = (size_t)std::min<uint64_t>(count, o->size - position);
        }
        // Turns a position inside the window into one on the backing. Position 512 of a volume
        // starting at 1048576 is read at 1049088.
        at = o->dev.offset + position;
    }
    size_t done = 0;
    if (want > 0 && !transfer(o->fd, write, buffer, want, at, done)) {
        fail_errno();
        return FALSE;
    }
    // Advances by the bytes really moved, not by the count asked for.
    o->position = position + done;
    if (done_out)
        *done_out = (DWORD)done;
    SetLastError(NO_ERROR);
    return TRUE;
}

// Works out the new position without storing it, so a failed move leaves the handle where it was.
// Both callers hold the object's lock, as FILE_CURRENT reads the position. A target past the end
// is allowed.
bool move_pointer(Object &o, int64_t distance, DWORD method, uint64_t &result) {
    uint64_t base;
    switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = o.position; break;
    case FILE_END:
        if (!object_size(o, base))
            return false;
        break;
    default: fail(ERROR_INVALID_PARAMETER); return false;
    }
    // Checked before the cast below, which would turn a larger base into a negative number.
    if (base > (uint64_t)INT64_MAX) {
        fail(ERROR_INVALID_PARAMETER);
        return false;
    }
    int64_t target;
    if (__builtin_add_overflow((int64_t)base, distance, &target)) {
        fail(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (target < 0) {
        fail(ERROR_NEGATIVE_SEEK);
        return false;
    }
    result = (uint64_t)target;
    return true;
}

} // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    (void)dwShareMode; // Linux keeps no share locks
    (void)lpSecurityAttributes;
    (void)hTemplateFile;
    if (!lpFileName || !*lpFileName) {
        fail(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Transfers finish before the call returns, so a handle meant for asynchronous use is refused
    // at opening.
    if (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) {
        fail(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    if (std::strlen(lpFileName) >= 4 && is_device_name(lpFileName))
        return open_device(lpFileName, dwDesiredAccess, dwCreationDisposition);
    return open_file(lpFileName, dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    return read_or_write(hFile, false, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead,
                         lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    return read_or_write(hFile, true, const_cast<void *>(lpBuffer), nNumberOfBytesToWrite,
                         lpNumberOfBytesWritten, lpOverlapped);
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
    auto o = get_handle(hFile);
    if (!o)
        return INVALID_SET_FILE_POINTER;
    std::lock_guard<std::mutex> lock(o->mutex);
    // With a high part, the two halves form one signed 64-bit distance: high -1 and low -512 join
    // to 0xFFFFFFFFFFFFFE00, which is -512. The low half goes through uint32_t so that its sign
    // does not spill over the high half. Without a high part the low value is itself signed.
    const int64_t distance =
        lpDistanceToMoveHigh
            ? (int64_t)(((uint64_t)(uint32_t)*lpDistanceToMoveHigh << 32) | (uint32_t)lDistanceToMove)
            : (int64_t)lDistanceToMove;
    uint64_t target;
    if (!move_pointer(*o, distance, dwMoveMethod, target))
        return INVALID_SET_FILE_POINTER;
    // The caller gave no place for the high half, so a position above 4 GiB - 1 could not be
    // reported. This comes before the position is stored, so the handle does not move.
    if (!lpDistanceToMoveHigh && target > 0xFFFFFFFFull) {
        fail(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    o->position = target;
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = (LONG)(uint32_t)(target >> 32);
    SetLastError(NO_ERROR); // tells a low part of 0xFFFFFFFF from a failure
    return (DWORD)target;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                      PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
    auto o = get_handle(hFile);
    if (!o)
        return FALSE;
    std::lock_guard<std::mutex> lock(o->mutex);
    uint64_t target;
    if (!move_pointer(*o, liDistanceToMove.QuadPart, dwMoveMethod, target))
        return FALSE;
    o->position = target;
    if (lpNewFilePointer)
        lpNewFilePointer->QuadPart = (LONGLONG)target;
    SetLastError(NO_ERROR);
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto o = get_handle(hFile);
    uint64_t size;
    if (!o || !object_size(*o, size))
        return INVALID_FILE_SIZE;
    if (lpFileSizeHigh)
        *lpFileSizeHigh = (DWORD)(size >> 32);
    SetLastError(NO_ERROR); // tells a low part of 0xFFFFFFFF from a failure
    return (DWORD)size;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto o = get_handle(hFile);
    uint64_t size;
    if (!o || !object_size(*o, size))
        return FALSE;
    if (!lpFileSize) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpFileSize->QuadPart = (LONGLONG)size;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    auto o = get_handle(hFile);
    if (!o)
        return FALSE;
    if (!o->can_write) {
        fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (fsync(o->fd) != 0) {
        fail_errno();
        return FALSE;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
    // Declared outside the locked block so that a last reference is dropped after table_mutex is
    // released; closing and unlinking then do not hold up other handles.
    std::shared_ptr<Object> object;
    {
        std::lock_guard<std::mutex> lock(table_mutex);
        auto it = table.find(reinterpret_cast<uintptr_t>(hObject));
        if (it == table.end()) {
            fail(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        table.erase(it);
    }
    return TRUE; // the descriptor closes when the last call using it ends
}

// ---- device control ----------------------------------------------------------------

namespace {

// Makes up a geometry from fixed heads and sectors. With 512-byte sectors a cylinder is 255 * 63 *
// 512 = 8225280 bytes, so a disk of 1000000000 bytes has 121 cylinders. The division drops the
// rest, so the product of the fields can fall short of the real size.
DISK_GEOMETRY geometry_of(const Object &o) {
    DISK_GEOMETRY g;
    std::memset(&g, 0, sizeof g);
    const uint64_t per_cylinder =
        (uint64_t)image_heads * image_sectors_per_track * o.dev.sector_size;
    g.Cylinders.QuadPart = (LONGLONG)(o.size / per_cylinder);
    g.MediaType = o.dev.removable ? RemovableMedia : FixedMedia;
    g.TracksPerCylinder = image_heads;
    g.SectorsPerTrack = image_sectors_per_track;
    g.BytesPerSector = o.dev.sector_size;
    return g;
}

// Builds the descriptor and its texts as one block, the fixed part first and the NUL-terminated
// texts behind it.
std::string device_descriptor(const Object &o) {
    STORAGE_DEVICE_DESCRIPTOR d;
    std::memset(&d, 0, sizeof d);
    std::string texts;
    // Offsets count from the start of the descriptor, and 0 marks a missing text. If the vendor is
    // missing and the model is "ABC", the model sits at sizeof d and the next text at sizeof d +
    // 4.
    auto place = [&](const std::optional<std::string> &text) -> DWORD {
        if (!text)
            return 0;
        DWORD at = (DWORD)(sizeof d + texts.size());
        texts += *text;
        texts += '\0';
        return at;
    };
    d.VendorIdOffset = place(o.dev.vendor);
    d.ProductIdOffset = place(o.dev.model);
    d.ProductRevisionOffset = place(o.dev.firmware);
    d.SerialNumberOffset = place(o.dev.serial);
    d.Version = sizeof d;
    // Taken after all texts are placed, because it must cover them.
    d.Size = (DWORD)(sizeof d + texts.size());
    d.DeviceType = 0; // a direct-access device
    d.RemovableMedia = o.dev.removable;
    d.BusType = o.dev.image ? BusTypeFileBackedVirtual : BusTypeUnknown;
    std::string bytes(reinterpret_cast<const char *>(&d), sizeof d);
    return bytes + texts;
}

// Copies a fixed-size answer whole or not at all; a buffer that is too small receives nothing.
BOOL answer(const void *data, DWORD size, LPVOID out, DWORD out_size, LPDWORD returned) {
    if (!out || out_size < size) {
        fail(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(out, data, size);
    if (returned)
        *returned = size;
    SetLastError(NO_ERROR);
    return TRUE;
}

} // namespace

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                     DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                     LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
    (void)lpOverlapped;
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    auto o = get_handle(hDevice);
    if (!o)
        return FALSE;
    // The control codes below describe disks and volumes, so a handle to an ordinary file gets
    // none of them.
    if (!o->device) {
        fail(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    switch (dwIoControlCode) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
        DISK_GEOMETRY g = geometry_of(*o);
        return answer(&g, sizeof g, lpOutBuffer, nOutBufferSize, lpBytesReturned);
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
        DISK_GEOMETRY_EX g;
        std::memset(&g, 0, sizeof g);
        g.Geometry = geometry_of(*o);
        g.DiskSize.QuadPart = (LONGLONG)o->size;
        // Only the part before Data is sent, so a buffer without room for the variable tail is
        // enough.
        return answer(&g, offsetof(DISK_GEOMETRY_EX, Data), lpOutBuffer, nOutBufferSize,
                      lpBytesReturned);
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
        GET_LENGTH_INFORMATION l;
        l.Length.QuadPart = (LONGLONG)o->size;
        return answer(&l, sizeof l, lpOutBuffer, nOutBufferSize, lpBytesReturned);
    }
    case IOCTL_DISK_GET_PARTITION_INFO_EX: {
        PARTITION_INFORMATION_EX p;
        std::memset(&p, 0, sizeof p);
        p.PartitionStyle = PARTITION_STYLE_RAW;
        // A whole disk reports start 0 and partition number 0; a volume reports its place on the
        // disk.
        p.StartingOffset.QuadPart = (LONGLONG)(o->dev.is_volume ? o->dev.offset : 0);
        p.PartitionLength.QuadPart = (LONGLONG)o->size;
        p.PartitionNumber = o->dev.is_volume ? o->dev.partition_number : 0;
        return answer(&p, sizeof p, lpOutBuffer, nOutBufferSize, lpBytesReturned);
    }
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
        STORAGE_DEVICE_NUMBER n;
        n.DeviceType = FILE_DEVICE_DISK;
        n.DeviceNumber = o->dev.disk_number;
        n.PartitionNumber = o->dev.is_volume ? o->dev.partition_number : 0;
        return answer(&n, sizeof n, lpOutBuffer, nOutBufferSize, lpBytesReturned);
    }
    case IOCTL_STORAGE_QUERY_PROPERTY: {
        STORAGE_PROPERTY_QUERY q;
        if (!lpInBuffer || nInBufferSize < offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters)) {
            fail(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Callers may pass a query without its trailing parameters, so just the leading fields are
        // copied, and only those are read.
        std::memcpy(&q, lpInBuffer, offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
        if (q.PropertyId != StorageDeviceProperty) {
            fail(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        // This query asks only whether the property is supported; success is the whole answer and
        // no data is written.
        if (q.QueryType == PropertyExistsQuery) {
            SetLastError(NO_ERROR);
            return TRUE;
        }
        if (q.QueryType != PropertyStandardQuery) {
            fail(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const std::string d = device_descriptor(*o);
        // The least a caller can pass is the header, which carries the full Size. It can read
        // that, allocate enough and ask again.
        if (!lpOutBuffer || nOutBufferSize < sizeof(STORAGE_DESCRIPTOR_HEADER)) {
            fail(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        // As the system does: a buffer too small for the texts gets the first bytes.
        const DWORD n = std::min<DWORD>(nOutBufferSize, (DWORD)d.size());
        std::memcpy(lpOutBuffer, d.data(), n);
        if (lpBytesReturned)
            *lpBytesReturned = n;
        SetLastError(NO_ERROR);
        return TRUE;
    }
    default:
        fail(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
}

// ---- free space ------------------------------------------------------------------------

namespace {
// Shared start of both free-space calls. A null or empty name means the current directory, and a
// path to a file is refused.
bool directory_space(LPCSTR name, struct statvfs &vfs) {
    const std::string path = name && *name ? local_path(name) : std::string(".");
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fail_errno(&path);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        fail(ERROR_DIRECTORY);
        return false;
    }
    if (statvfs(path.c_str(), &vfs) != 0) {
        fail_errno(&path);
        return false;
    }
    return true;
}
} // namespace

BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes,
                         PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    struct statvfs vfs;
    if (!directory_space(lpDirectoryName, vfs))
        return FALSE;
    // The block counts are in units of f_frsize; f_bsize stands in when that is 0.
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out blocks reserved for privileged users, while f_bfree further down
    // includes them, so the two results can differ.
    if (lpFreeBytesAvailableToCaller)
        lpFreeBytesAvailableToCaller->QuadPart = (uint64_t)vfs.f_bavail * unit;
    if (lpTotalNumberOfBytes)
        lpTotalNumberOfBytes->QuadPart = (uint64_t)vfs.f_blocks * unit;
    if (lpTotalNumberOfFreeBytes)
        lpTotalNumberOfFreeBytes->QuadPart = (uint64_t)vfs.f_bfree * unit;
    SetLastError(NO_ERROR);
    return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                       LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                       LPDWORD lpTotalNumberOfClusters) {
    struct statvfs vfs;
    if (!directory_space(lpRootPathName, vfs))
        return FALSE;
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // Expresses the file system's unit in 512-byte sectors, at least one. A unit of 4096 gives 8
    // sectors per cluster, so the cluster counts below equal the block counts.
    const uint64_t per_cluster = std::max<uint64_t>(1, unit / 512);
    // The results are 32 bits wide; a larger count is held at 0xFFFFFFFF instead of wrapping to a
    // small number.
    auto clamp = [](uint64_t v) { return (DWORD)std::min<uint64_t>(v, 0xFFFFFFFFu); };
    if (lpSectorsPerCluster)
        *lpSectorsPerCluster = clamp(per_cluster);
    if (lpBytesPerSector)
        *lpBytesPerSector = 512;
    if (lpNumberOfFreeClusters)
        *lpNumberOfFreeClusters = clamp((uint64_t)vfs.f_bavail * unit / (per_cluster * 512));
    if (lpTotalNumberOfClusters)
        *lpTotalNumberOfClusters = clamp((uint64_t)vfs.f_blocks * unit / (per_cluster * 512));
    SetLastError(NO_ERROR);
    return TRUE;
}

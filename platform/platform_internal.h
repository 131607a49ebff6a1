// Internal helpers of the Windows stand-in layer (not for use outside platform/).
#pragma once

#include "winapi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vtmv_platform {

// Windows error code for a Linux errno value.  ENOENT becomes ERROR_PATH_NOT_FOUND when
// `path` is given and its parent directory is missing.
DWORD win32_error_from_errno(int err, const std::string *path = nullptr);
// SetLastError(win32_error_from_errno(errno, path)); returns the code.
DWORD fail_errno(const std::string *path = nullptr);
// SetLastError(code); returns the code.
DWORD fail(DWORD code);

// Decodes a code-page-936 name (GB18030) to UTF-8 and turns "\" into "/".  A name that is
// not valid GB18030 keeps its bytes.
std::string local_path(const char *ansi);
// UTF-8 to GB18030 (bytes kept when not valid UTF-8).
std::string ansi_text(const std::string &utf8);

// One device of the machine, as the engine sees it.
struct Device {
    std::string path;      // Linux path of the backing file or block device
    uint32_t sector_size = 512;
    std::optional<std::string> vendor, model, serial, firmware;
    bool removable = false;
    bool image = false;    // a regular file
    uint32_t disk_number = 0;      // n of PhysicalDrive<n> holding it
    bool is_volume = false;
    char letter = 0;
    uint32_t partition_number = 0; // volumes: number on their disk, from 1
    uint64_t offset = 0;           // volumes: start on the disk, bytes
    uint64_t length = 0;           // volumes: length; disks: 0 (size found at open)
};

// The devices open now (a disk or volume read by an open handle), in no order.
std::vector<Device> open_devices();
// The device for a "\\.\..." name, or nothing (with the Windows error in `error`).
std::optional<Device> find_device(const std::string &name, DWORD &error);

} // namespace vtmv_platform

// hdwin32.cpp - Windows physical drives and drive-letter volumes as raw devices.
#include "disk/hdwin32.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disk/fnctdsk.h"
#include "disk/hdaccess.h"
#include "core/log.h"
#include "table/partnone.h"

namespace {

// The system's text for an error code, without the line break it ends with.
std::string error_text(const DWORD error)
{
    LPSTR text = NULL;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   NULL, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   (LPSTR)&text, 0, NULL);
    std::string result;
    if (n > 0 && text != NULL)
        result.assign(text, n);
    if (text != NULL)
        LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
        result.pop_back();
    if (result.empty())
        result = "error " + std::to_string(error);
    return result;
}

HANDLE handle_of(const disk_t *disk)
{
    return ((const info_file_win32_struct *)disk->data)->handle;
}

int handle_number(HANDLE handle)
{
    return (int)(intptr_t)handle;
}

// Positions the handle; false with the system error pending.
bool seek_to(HANDLE handle, const uint64_t position)
{
    LONG high = (LONG)(position >> 32);
    const DWORD low = SetFilePointer(handle, (LONG)(uint32_t)position, &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

// Moves to position; a failure is logged as "<name>(handle,sectors,buffer,first(C/H/S)) seek
// err <system text>".
bool seek_or_log(const HANDLE handle, const uint64_t position, const char *name, const int number,
                 const io_place_t &p)
{
    if (seek_to(handle, position))
        return true;
    const std::string text = error_text(GetLastError());
    log_error("%s(%d,%u,buffer,%lu(%u/%u/%u)) seek err %s\n", name, number, p.sectors, p.first,
              p.c, p.h, p.s, text.c_str());
    return false;
}

int file_win32_pread_aux(disk_t *disk, void *buffer, const uint32_t count, const uint64_t offset)
{
    const HANDLE handle = handle_of(disk);
    const uint64_t position = offset + disk->offset;
    const int number = handle_number(handle);
    const io_place_t p = io_place_of(disk, count, position);
    if (!seek_or_log(handle, position, "file_win32_pread", number, p))
        return -1;
    DWORD done = 0;
    const BOOL ok = ReadFile(handle, buffer, count, &done, NULL);
    const DWORD error = GetLastError();
    if (ok && done == count)
        return (int)count;
    if (done > 0 && done < count) {
        log_error("file_win32_pread(%d,%u,buffer,%lu(%u/%u/%u)) read err: ", number, p.sectors,
                  p.first, p.c, p.h, p.s);
        log_error("Partial read\n");
        memset((char *)buffer + done, 0, count - done);
        return (int)done;
    }
    if (offset >= disk->disk_size)
        return ok ? 0 : -1;
    if (!ok) {
        const std::string text = error_text(error);
        log_error("file_win32_pread(%d,%u,buffer,%lu(%u/%u/%u)) read err: %s\n", number,
                  p.sectors, p.first, p.c, p.h, p.s, text.c_str());
        return -1;
    }
    log_error("file_win32_pread(%d,%u,buffer,%lu(%u/%u/%u)) read err: ", number, p.sectors,
              p.first, p.c, p.h, p.s);
    log_error("read after end of file\n");
    return 0;
}

int file_win32_pread(disk_t *disk, void *buffer, const uint32_t count, const uint64_t offset)
{
    return align_pread(&file_win32_pread_aux, disk, buffer, count, offset);
}

int file_win32_nopwrite(disk_t *disk, const void *buffer, const uint32_t count,
                        const uint64_t offset)
{
    (void)buffer;
    const int number = handle_number(handle_of(disk));
    const io_place_t p = io_place_of(disk, count, offset + disk->offset);
    log_warning("file_win32_nopwrite(%d,%u,buffer,%lu(%u/%u/%u)) write refused\n", number,
                p.sectors, p.first, p.c, p.h, p.s);
    return -1;
}

int file_win32_sync(disk_t *disk)
{
    if (FlushFileBuffers(handle_of(disk))) {
        errno = 0;
        return 0;
    }
    errno = EINVAL;
    return -1;
}

void file_win32_clean(disk_t *disk)
{
    if (disk->data != NULL)
        CloseHandle(handle_of(disk));
    generic_clean(disk);
}

// A device path names a drive letter when it is "\\.\" followed by the letter and ":".
bool is_drive_letter(const char *device)
{
    return device != NULL && strncmp(device, "\\\\.\\", 4) == 0 && device[4] != '\0' &&
           device[5] == ':';
}

const char *read_only_mark(const disk_t *disk)
{
    return ((const info_file_win32_struct *)disk->data)->mode == 1 ? " (RO)" : "";
}

const char *file_win32_description(disk_t *disk)
{
    char size_text[40];
    size_to_unit(disk->disk_size, size_text);
    if (is_drive_letter(disk->device))
        snprintf(disk->description_txt, sizeof(disk->description_txt),
                 "Drive %c: - %s - CHS %lu %u %u%s", disk->device[4], size_text,
                 (unsigned long)disk->geom.cylinders, disk->geom.heads_per_cylinder,
                 disk->geom.sectors_per_head, read_only_mark(disk));
    else
        snprintf(disk->description_txt, sizeof(disk->description_txt),
                 "Disk %s - %s - CHS %lu %u %u%s", disk->device, size_text,
                 (unsigned long)disk->geom.cylinders, disk->geom.heads_per_cylinder,
                 disk->geom.sectors_per_head, read_only_mark(disk));
    return disk->description_txt;
}

const char *file_win32_description_short(disk_t *disk)
{
    char size_text[40];
    size_to_unit(disk->disk_size, size_text);
    char *out = disk->description_short_txt;
    const size_t size = sizeof(disk->description_short_txt);
    if (is_drive_letter(disk->device)) {
        if (disk->model != NULL)
            snprintf(out, size, "Drive %c: - %s%s - %s", disk->device[4], size_text,
                     read_only_mark(disk), disk->model);
        else
            snprintf(out, size, "Drive %c: - %s%s", disk->device[4], size_text,
                     read_only_mark(disk));
    } else {
        if (disk->model != NULL)
            snprintf(out, size, "Disk %s - %s%s - %s", disk->device, size_text,
                     read_only_mark(disk), disk->model);
        else
            snprintf(out, size, "Disk %s - %s%s", disk->device, size_text, read_only_mark(disk));
    }
    return out;
}

char *copy_text(const std::string &text)
{
    char *copy = (char *)MALLOC(text.size() + 1);
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void trim_trailing_blanks(std::string &text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
}

} // namespace

unsigned int disk_get_sector_size_win32(HANDLE handle, const char *device, const int verbose)
{
    (void)device;
    (void)verbose;
    DWORD returned = 0;
    DISK_GEOMETRY_EX geometry_ex;
    memset(&geometry_ex, 0, sizeof(geometry_ex));
    if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, NULL, 0, &geometry_ex,
                        sizeof(geometry_ex), &returned, NULL) &&
        geometry_ex.Geometry.BytesPerSector <= 16777216)
        return geometry_ex.Geometry.BytesPerSector;
    DISK_GEOMETRY geometry;
    memset(&geometry, 0, sizeof(geometry));
    if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, NULL, 0, &geometry,
                        sizeof(geometry), &returned, NULL) &&
        geometry.BytesPerSector <= 16777216)
        return geometry.BytesPerSector;
    static const unsigned int probes[] = {512, 1024, 2048, 4096};
    unsigned char *buffer = (unsigned char *)MALLOC(4096);
    unsigned int result = 512;
    for (const unsigned int size : probes) {
        DWORD done = 0;
        if (ReadFile(handle, buffer, size, &done, NULL) && done == size) {
            result = size;
            break;
        }
    }
    free(buffer);
    return result;
}

void disk_get_geometry_win32(CHSgeometry_t *geom, HANDLE handle, const char *device,
                             const int verbose)
{
    DWORD returned = 0;
    DISK_GEOMETRY_EX geometry_ex;
    memset(&geometry_ex, 0, sizeof(geometry_ex));
    if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, NULL, 0, &geometry_ex,
                        sizeof(geometry_ex), &returned, NULL) &&
        geometry_ex.Geometry.SectorsPerTrack != 0) {
        geom->cylinders = geometry_ex.Geometry.Cylinders.LowPart;
        geom->heads_per_cylinder = geometry_ex.Geometry.TracksPerCylinder;
        geom->sectors_per_head = geometry_ex.Geometry.SectorsPerTrack;
        if (verbose > 1)
            log_verbose("IOCTL_DISK_GET_DRIVE_GEOMETRY_EX %s Ok (%lu, %u, %u)\n", device,
                        (unsigned long)geom->cylinders, geom->heads_per_cylinder,
                        geom->sectors_per_head);
        return;
    }
    DISK_GEOMETRY geometry;
    memset(&geometry, 0, sizeof(geometry));
    if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, NULL, 0, &geometry,
                        sizeof(geometry), &returned, NULL) &&
        geometry.SectorsPerTrack != 0) {
        geom->cylinders = geometry.Cylinders.LowPart;
        geom->heads_per_cylinder = geometry.TracksPerCylinder;
        geom->sectors_per_head = geometry.SectorsPerTrack;
        if (verbose > 1)
            log_verbose("IOCTL_DISK_GET_DRIVE_GEOMETRY %s Ok (%lu, %u, %u)\n", device,
                        (unsigned long)geom->cylinders, geom->heads_per_cylinder,
                        geom->sectors_per_head);
        return;
    }
    geom->cylinders = 0;
    geom->heads_per_cylinder = 1;
    geom->sectors_per_head = 1;
}

uint64_t filewin32_getfilesize(HANDLE handle, const char *device)
{
    DWORD high = 0;
    const DWORD low = GetFileSize(handle, &high);
    const uint64_t size = ((uint64_t)high << 32) | low;
    if (low == INVALID_FILE_SIZE) {
        const DWORD error = GetLastError();
        if (error != NO_ERROR) {
            const std::string text = error_text(error);
            log_error("filewin32_getfilesize(%s) GetFileSize err %s\n", device, text.c_str());
            return 0;
        }
        return size; // a size whose low part is all ones
    }
    log_verbose("filewin32_getfilesize(%s)=%llu\n", device, (unsigned long long)size);
    return size;
}

uint64_t filewin32_setfilepointer(HANDLE handle, const char *device)
{
    LONG high = 0;
    const DWORD low = SetFilePointer(handle, 0, &high, FILE_END);
    if (low == INVALID_SET_FILE_POINTER) {
        const DWORD error = GetLastError();
        if (error != NO_ERROR) {
            const std::string text = error_text(error);
            log_error("filewin32_setfilepointer(%s) SetFilePointer err %s\n", device,
                      text.c_str());
            return 0;
        }
    }
    const uint64_t size = ((uint64_t)(uint32_t)high << 32) | low;
    log_verbose("filewin32_setfilepointer(%s)=%llu\n", device, (unsigned long long)size);
    return size;
}

uint64_t disk_get_size_win32(HANDLE handle, const char *device, const int verbose)
{
    DWORD returned = 0;
    GET_LENGTH_INFORMATION length;
    memset(&length, 0, sizeof(length));
    if (DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, NULL, 0, &length, sizeof(length),
                        &returned, NULL)) {
        log_info("disk_get_size_win32 IOCTL_DISK_GET_LENGTH_INFO(%s)=%llu\n", device,
                 (unsigned long long)length.Length.QuadPart);
        return (uint64_t)length.Length.QuadPart;
    }
    const uint64_t file_size = filewin32_getfilesize(handle, device);
    if (file_size != 0)
        return file_size;
    if (strlen(device) >= 5) {
        ULARGE_INTEGER available, total, free_bytes;
        if (GetDiskFreeSpaceExA(device + 4, &available, &total, &free_bytes)) {
            if (verbose > 1)
                log_info("disk_get_size_win32 GetDiskFreeSpaceEx %s: %llu\n", device,
                         (unsigned long long)total.QuadPart);
            return total.QuadPart;
        }
    }
    DISK_GEOMETRY_EX geometry_ex;
    memset(&geometry_ex, 0, sizeof(geometry_ex));
    if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, NULL, 0, &geometry_ex,
                        sizeof(geometry_ex), &returned, NULL) &&
        geometry_ex.DiskSize.QuadPart != 0) {
        if (verbose > 1)
            log_info("disk_get_size_win32 IOCTL_DISK_GET_DRIVE_GEOMETRY_EX %s: %llu\n", device,
                     (unsigned long long)geometry_ex.DiskSize.QuadPart);
        return (uint64_t)geometry_ex.DiskSize.QuadPart;
    }
    return filewin32_setfilepointer(handle, device);
}

void file_win32_disk_get_model(HANDLE handle, disk_t *disk, const int verbose)
{
    const DWORD area = 10240;
    char *buffer = (char *)MALLOC(area);
    STORAGE_PROPERTY_QUERY query;
    memset(&query, 0, sizeof(query));
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    DWORD returned = 0;
    if (!DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), buffer,
                         area - 1, &returned, NULL)) {
        free(buffer);
        return;
    }
    if (returned > area - 1)
        returned = area - 1;
    if (verbose > 1) {
        log_info("IOCTL_STORAGE_QUERY_PROPERTY:\n");
        dump_log(buffer, returned);
    }
    buffer[returned] = '\0';
    STORAGE_DEVICE_DESCRIPTOR descriptor;
    memcpy(&descriptor, buffer, sizeof(descriptor));
    auto usable = [returned](const DWORD offset) { return offset != 0 && offset < returned; };
    if (usable(descriptor.SerialNumberOffset))
        disk->serial_no = strip_dup(buffer + descriptor.SerialNumberOffset);
    if (usable(descriptor.ProductRevisionOffset))
        disk->fw_rev = strip_dup(buffer + descriptor.ProductRevisionOffset);
    std::string model;
    if (usable(descriptor.VendorIdOffset)) {
        std::string vendor = buffer + descriptor.VendorIdOffset;
        trim_trailing_blanks(vendor);
        if (!vendor.empty())
            model = vendor + " ";
    }
    if (usable(descriptor.ProductIdOffset))
        model += buffer + descriptor.ProductIdOffset;
    trim_trailing_blanks(model);
    if (!model.empty())
        disk->model = copy_text(model);
    free(buffer);
}

disk_t *file_test_availability_win32(const char *device, const int verbose, const int mode)
{
    // The engine never writes to a disk it reads: every device opens for reading only, even
    // when the caller asks DISK_MODE_RDWR, so that a read-only device or an image on a
    // read-only mount is served like any other. Its pwrite refuses (file_win32_nopwrite).
    const int access_mode = mode & ~DISK_MODE_RDWR;
    const int info_mode = 1;
    HANDLE handle = CreateFileA(device, FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        if (verbose > 1)
            log_error("file_test_availability_win32 RO %s error\n", device);
        return NULL;
    }
    disk_t *disk = (disk_t *)MALLOC(sizeof(*disk));
    init_disk(disk);
    info_file_win32_struct *info = (info_file_win32_struct *)MALLOC(sizeof(*info));
    info->handle = handle;
    info->mode = info_mode;
    disk->arch = &arch_none;
    disk->device = copy_text(device);
    disk->data = info;
    disk->description = file_win32_description;
    disk->description_short = file_win32_description_short;
    disk->pread = file_win32_pread;
    disk->pwrite = file_win32_nopwrite;
    disk->sync = file_win32_sync;
    disk->clean = file_win32_clean;
    disk->access_mode = access_mode;
    disk->sector_size = disk_get_sector_size_win32(handle, device, verbose);
    // Sizes below 512 (0 included) are not sector sizes: every reader's buffers hold 512.
    if (disk->sector_size < 512)
        disk->sector_size = 512;
    if (disk->geom.sectors_per_head == 0)
        disk_get_geometry_win32(&disk->geom, handle, device, verbose);
    if (disk->geom.heads_per_cylinder == 0)
        disk->geom.heads_per_cylinder = 1;
    disk->disk_real_size = disk_get_size_win32(handle, device, verbose);
    file_win32_disk_get_model(handle, disk, verbose);
    update_disk_car_fields(disk);
    if (disk->disk_real_size == 0) {
        log_warning("Warning: can't get size for %s\n", device);
        disk->clean(disk);
        return NULL;
    }
    return disk;
}

list_disk_t *insert_new_disk_nodup(list_disk_t *list_disk, disk_t *disk, const char *device,
                                   const int verbose)
{
    if (disk == NULL)
        return list_disk;
    bool match = false;
    for (const list_disk_t *element = list_disk; element != NULL; element = element->next) {
        const disk_t *listed = element->disk;
        if (listed->sector_size != disk->sector_size)
            continue;
        if (listed->model != NULL && disk->model != NULL) {
            if (strcmp(listed->model, disk->model) == 0)
                match = true;
        } else if (listed->model == NULL && disk->model == NULL) {
            if (listed->disk_size == disk->disk_size)
                match = true;
        }
    }
    if (disk->sector_size == 512 && match) {
        if (verbose > 1)
            log_verbose("%s is available but reject it to avoid duplicate disk.\n", device);
        disk->clean(disk);
        return list_disk;
    }
    return insert_new_disk(list_disk, disk);
}

list_disk_t *hd_parse(list_disk_t *list_disk, const int verbose, const int mode)
{
    const bool started_empty = list_disk == NULL;
    for (unsigned int n = 0; n < 64; n++) {
        char device[20];
        snprintf(device, sizeof(device), "\\\\.\\PhysicalDrive%u", n);
        disk_t *disk = file_test_availability_win32(device, verbose, mode);
        if (started_empty || (mode & DISK_MODE_ALL) != 0)
            list_disk = insert_new_disk(list_disk, disk);
        else
            list_disk = insert_new_disk_nodup(list_disk, disk, device, verbose);
    }
    for (char letter = 'C'; letter <= 'Z'; letter++) {
        char device[20];
        snprintf(device, sizeof(device), "\\\\.\\%c:", letter);
        disk_t *disk = file_test_availability_win32(device, verbose, mode);
        if ((mode & DISK_MODE_ALL) != 0)
            list_disk = insert_new_disk(list_disk, disk);
        else
            list_disk = insert_new_disk_nodup(list_disk, disk, device, verbose);
    }
    return list_disk;
}

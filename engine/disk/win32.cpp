// win32.cpp - disk image files through the run-time library's file functions.
//
// The file name goes through the platform's _open (code-page rule); the descriptor it
// gives is then read, written, positioned and examined with the run-time descriptor calls.
#include "disk/win32.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "disk/hdaccess.h"
#include "disk/hdwin32.h"
#include "core/log.h"
#include "table/partnone.h"
#include "winapi.h"

namespace {

// Opens an image file or a device path read-only and presents it as a disk record whose function
// pointers lead to the functions below. file_test_availability opens the descriptor, fills the
// record, then sets size and geometry from the image's first sector or, for anything but a
// non-empty regular file, from Windows device queries. Later reads seek and read on that one
// descriptor, so its position is shared state and two reads must not run at once. Writes and sync
// are refused, and the record's clean closes the descriptor.
int fd_of(const disk_t *disk)
{
    return ((const info_file_struct *)disk->data)->handle;
}

bool read_only(const disk_t *disk)
{
    return (((const info_file_struct *)disk->data)->mode & O_ACCMODE) == O_RDONLY;
}

// Moves up to count bytes at the descriptor's position with the run-time call given
// (_read), going on after partial transfers; the bytes moved, or -1 when the first call
// already failed.
template <typename Buffer, typename Transfer>
int64_t transfer_all(const int fd, Buffer *buffer, const uint32_t count, Transfer transfer)
{
    uint64_t done = 0;
    while (done < count) {
        const int n = transfer(fd, buffer + done, (unsigned int)(count - done));
        // A failure after some bytes reports those bytes, so the caller sees a short read instead
        // of an error.
        if (n < 0)
            return done > 0 ? (int64_t)done : -1;
        if (n == 0)
            break;
        done += (uint64_t)n;
    }
    return (int64_t)done;
}

int64_t read_all(const int fd, unsigned char *buffer, const uint32_t count)
{
    return transfer_all(fd, buffer, count, _read);
}

int file_pread_aux(disk_t *disk, void *buffer, const uint32_t count, const uint64_t offset)
{
    const int fd = fd_of(disk);
    // disk->offset skips a header in front of the image data. With an offset of 128, a read at 512
    // seeks to 640.
    const uint64_t position = offset + disk->offset;
    const io_place_t p = io_place_of(disk, count, position);
    if (_lseeki64(fd, (int64_t)position, SEEK_SET) == -1) {
        log_error("file_pread(%d,%u,buffer,%lu(%u/%u/%u)) seek err %s\n", fd, p.sectors, p.first,
                  p.c, p.h, p.s, strerror(errno));
        return -1;
    }
    const int64_t ret = read_all(fd, (unsigned char *)buffer, count);
    // The error number is kept now because the logging calls below may change errno.
    const int error = errno;
    if (ret == (int64_t)count)
        return (int)count;
    const uint64_t end = offset + count;
    // Only a failure inside the known size is logged; reading past the end still returns -1 or a
    // short count, but quietly. The test uses the offset without disk->offset, as the sizes do not
    // include the header.
    if (end <= disk->disk_size && end <= disk->disk_real_size) {
        log_error("file_pread(%d,%u,buffer,%lu(%u/%u/%u)) read err: ", fd, p.sectors, p.first,
                  p.c, p.h, p.s);
        if (ret < 0)
            log_error("%s\n", strerror(error));
        else if (ret > 0)
            log_error("Partial read\n");
        else
            log_error("read after end of file\n");
    }
    if (ret <= 0) {
        // The buffer is cleared so that a caller ignoring the result finds zeros, not old
        // contents; a short read below keeps its bytes and clears only the rest.
        memset(buffer, 0, count);
        return -1;
    }
    memset((unsigned char *)buffer + ret, 0, (size_t)(count - ret));
    return (int)ret;
}

int file_pread(disk_t *disk, void *buffer, const uint32_t count, const uint64_t offset)
{
    return align_pread(&file_pread_aux, disk, buffer, count, offset);
}

int file_nopwrite(disk_t *disk, const void *buffer, const uint32_t count, const uint64_t offset)
{
    (void)buffer;
    const io_place_t p = io_place_of(disk, count, offset + disk->offset);
    log_warning("file_nopwrite(%d,%u,buffer,%lu(%u/%u/%u)) write refused\n", fd_of(disk),
                p.sectors, p.first, p.c, p.h, p.s);
    return -1;
}

int file_sync(disk_t *disk)
{
    (void)disk;
    errno = EINVAL;
    return -1;
}

void file_clean(disk_t *disk)
{
    // The descriptor number is stored in data, so it is closed before generic_clean gets the
    // record.
    if (disk->data != NULL)
        _close(fd_of(disk));
    generic_clean(disk);
}

const char *file_description(disk_t *disk)
{
    char size_text[40];
    size_to_unit(disk->disk_size, size_text);
    const char *mark = read_only(disk) ? " (RO)" : "";
    // One head with one sector per head is taken as having no real CHS geometry, so a sector count
    // is printed instead. The text is kept in the disk record and the next call for that disk
    // overwrites it.
    if (disk->geom.heads_per_cylinder == 1 && disk->geom.sectors_per_head == 1)
        snprintf(disk->description_txt, sizeof(disk->description_txt),
                 "Disk %s - %s - %llu sectors%s", disk->device, size_text,
                 (unsigned long long)(disk->disk_size / disk_sector_size(disk)), mark);
    else
        snprintf(disk->description_txt, sizeof(disk->description_txt),
                 "Disk %s - %s - CHS %lu %u %u%s", disk->device, size_text,
                 (unsigned long)disk->geom.cylinders, disk->geom.heads_per_cylinder,
                 disk->geom.sectors_per_head, mark);
    return disk->description_txt;
}

const char *file_description_short(disk_t *disk)
{
    char size_text[40];
    size_to_unit(disk->disk_size, size_text);
    const char *mark = read_only(disk) ? " (RO)" : "";
    if (disk->model != NULL)
        snprintf(disk->description_short_txt, sizeof(disk->description_short_txt),
                 "Disk %s - %s%s - %s", disk->device, size_text, mark, disk->model);
    else
        snprintf(disk->description_short_txt, sizeof(disk->description_short_txt),
                 "Disk %s - %s%s", disk->device, size_text, mark);
    return disk->description_short_txt;
}

// Assembling single bytes works at unaligned positions such as 7 and 11. The casts keep a high
// byte from being shifted into the sign bit of an int; bytes 00 02 00 00 give 512.
uint32_t le32_at(const unsigned char *buffer, const unsigned int pos)
{
    return (uint32_t)buffer[pos] | ((uint32_t)buffer[pos + 1] << 8) |
           ((uint32_t)buffer[pos + 2] << 16) | ((uint32_t)buffer[pos + 3] << 24);
}

// Opens the path in one access mode: exclusive first, shared when that is refused as
// busy or as an invalid argument.
int open_twice(const char *device, const int access)
{
    // O_BINARY stops the run-time library from translating line ends and treating Ctrl-Z as the
    // end of the file, either of which would corrupt disk data.
    int fd = _open(device, access | O_BINARY | O_EXCL);
    if (fd < 0 && (errno == EBUSY || errno == EINVAL))
        fd = _open(device, access | O_BINARY);
    return fd;
}

// Sector size, geometry, size and model of a device given by path.
void query_device(disk_t *disk, const char *device, const int verbose)
{
    // Zero stands for not yet known and lets the handle query further down fill it in.
    disk->sector_size = 0;
    if (strlen(device) >= 5) {
        DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0,
              total_clusters = 0;
        // Skipping four characters drops the device prefix, so "\\.\C:" is asked about as "C:".
        // The length test above guarantees that at least one character is left.
        if (GetDiskFreeSpaceA(device + 4, &sectors_per_cluster, &bytes_per_sector,
                              &free_clusters, &total_clusters) &&
            bytes_per_sector != 0 && bytes_per_sector <= 16777216) {
            disk->sector_size = bytes_per_sector;
            if (verbose > 1)
                log_verbose("disk_get_sector_size GetDiskFreeSpaceA %s Ok\n", device);
        }
    }
    // The Windows device queries want a handle of their own.
    HANDLE handle = CreateFileA(device, FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        // 512 is the smallest sector size accepted, and it also replaces a size that is still 0.
        if (disk->sector_size < 512)
            disk->sector_size = 512;
        return;
    }
    if (disk->sector_size == 0)
        disk->sector_size = disk_get_sector_size_win32(handle, device, verbose);
    if (disk->sector_size < 512)
        disk->sector_size = 512;
    if (verbose > 1)
        log_verbose("disk_get_geometry for %s\n", device);
    disk_get_geometry_win32(&disk->geom, handle, device, verbose);
    if (disk->geom.heads_per_cylinder == 0)
        disk->geom.heads_per_cylinder = 1;
    if (verbose > 1)
        log_verbose("disk_get_size for %s\n", device);
    disk->disk_real_size = disk_get_size_win32(handle, device, verbose);
    // A model that is already set is kept.
    if (disk->model == NULL)
        file_win32_disk_get_model(handle, disk, verbose);
    disk_get_hpa_dco(fd_of(disk), disk);
    CloseHandle(handle);
}

} // namespace

// Returns a record the caller owns and releases through its clean, or NULL. Once the record is
// built, each failure path also goes through clean, which closes the descriptor as well, so data
// and clean have to be set before the first of those paths.
disk_t *file_test_availability(const char *device, const int verbose, const int mode)
{
    // Read only, whatever mode asks (DISK_MODE_RDWR included): the engine never writes to a
    // disk it reads, and an image on a read-only mount opens like any other.
    (void)mode;
    const int oflag = O_RDONLY;
    const int access_mode = 0;
    const int fd = open_twice(device, O_RDONLY);
    if (fd < 0) {
        if (verbose > 1)
            log_error("file_test_availability %s: %s\n", device, strerror(errno));
        return NULL;
    }
    disk_t *disk = (disk_t *)MALLOC(sizeof(*disk));
    init_disk(disk);
    info_file_struct *info = (info_file_struct *)MALLOC(sizeof(*info));
    info->handle = fd;
    info->mode = oflag;
    disk->arch = &arch_none;
    disk->device = (char *)MALLOC(strlen(device) + 1);
    memcpy(disk->device, device, strlen(device) + 1);
    disk->data = info;
    disk->description = file_description;
    disk->description_short = file_description_short;
    disk->pread = file_pread;
    disk->pwrite = file_nopwrite;
    disk->sync = file_sync;
    disk->clean = file_clean;
    disk->access_mode = access_mode;

    struct _stati64 st;
    // An empty regular file fails this test too and takes the device branch.
    if (_fstati64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG && st.st_size > 0) {
        if (verbose > 1)
            log_verbose("file_test_availability %s is a file\n", device);
        disk->sector_size = 512;
        unsigned char buffer[512];
        // If the file is shorter than a sector or the read fails, the remaining bytes are zero and
        // cannot match a signature by chance.
        memset(buffer, 0, sizeof(buffer));
        if (_lseeki64(fd, 0, SEEK_SET) == 0)
            read_all(fd, buffer, sizeof(buffer));
        static const unsigned char ewf_signature[8] = {0x45, 0x56, 0x46, 0x09,
                                                       0x0D, 0x0A, 0xFF, 0x00};
        if (memcmp(buffer, "DOSEMU", 6) == 0 && le32_at(buffer, 11) != 0) {
            log_info("%s DOSEMU\n", device);
            disk->geom.heads_per_cylinder = le32_at(buffer, 7);
            disk->geom.sectors_per_head = le32_at(buffer, 11);
            disk->geom.cylinders = le32_at(buffer, 15);
            disk->offset = le32_at(buffer, 19);
            // The cast makes the whole product 64-bit. A header with 10 cylinders, 16 heads and 63
            // sectors gives 10 * 16 * 63 * 512 = 5160960 bytes.
            disk->disk_real_size = (uint64_t)disk->geom.cylinders *
                                   disk->geom.heads_per_cylinder *
                                   disk->geom.sectors_per_head * 512;
            if (disk->geom.heads_per_cylinder == 0)
                disk->geom.heads_per_cylinder = 1;
        } else if (memcmp(buffer, ewf_signature, sizeof(ewf_signature)) == 0 &&
                   (buffer[9] | (buffer[10] << 8)) == 1) {
            // An EWF image is refused rather than opened raw, since its container bytes would be
            // mistaken for disk contents.
            disk->clean(disk);
            log_info("EWF format detected but missing library.\n");
            return NULL;
        } else {
            // These values are in place before autoset_geometry gets the record and the first
            // sector.
            disk->geom.cylinders = 0;
            disk->geom.heads_per_cylinder = 255;
            disk->geom.sectors_per_head = 63;
            const uint64_t length = (uint64_t)st.st_size;
            // The comparison keeps the unsigned subtraction from wrapping to a huge size.
            disk->disk_real_size = length > disk->offset ? length - disk->offset : 0;
            autoset_geometry(disk, buffer, verbose);
        }
    } else {
        if (verbose > 1)
            log_info("file_test_availability %s is a device\n", device);
        query_device(disk, device, verbose);
    }
    // Runs after both branches, once sector size, geometry and real size have been set as far as
    // they are known.
    update_disk_car_fields(disk);
    if (disk->disk_real_size == 0) {
        if (disk->model != NULL)
            log_warning("Warning: can't get size for %s, sector size=%u - %s\n",
                        disk->description(disk), disk->sector_size, disk->model);
        else
            log_warning("Warning: can't get size for %s, sector size=%u\n",
                        disk->description(disk), disk->sector_size);
        // Comes after the warning, which still needs the record for its description and model.
        disk->clean(disk);
        return NULL;
    }
    return disk;
}

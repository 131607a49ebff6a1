// ntfs_io.cpp - the device operations that libntfs-3g reads an NTFS volume through.
#include "browse/ntfs_io.h"

#include <cerrno>
#include <fcntl.h>

#include "core/log.h"

namespace {

// Serves the library's device calls from the my_data_t in d_private. Seek, read and write share
// its offset, while pread and pwrite take their own and leave it alone. Read and write go through
// pread and pwrite, so the range checks and the shift to the partition's start are made once,
// there.
my_data_t *data_of(struct ntfs_device *dev) {
    return static_cast<my_data_t *>(dev->d_private);
}

int ntfs_device_marvolin_io_open(struct ntfs_device *dev, int flags) {
    // One open at a time: a second one before close gets EBADF.
    if (NDevOpen(dev)) {
        errno = EBUSY;
        return -1;
    }
    NDevSetOpen(dev);
    // Without the full O_RDWR bits the device is marked read-only, the mark that pwrite tests
    // before it touches the disk.
    if ((flags & O_RDWR) != O_RDWR)
        NDevSetReadOnly(dev);
    return 0;
}

int ntfs_device_marvolin_io_close(struct ntfs_device *dev) {
    if (!NDevOpen(dev)) {
        errno = EBADF;
        return -1;
    }
    NDevClearOpen(dev);
    return 0;
}

s64 ntfs_device_marvolin_io_seek(struct ntfs_device *dev, s64 offset, int whence) {
    my_data_t *d = data_of(dev);
    switch (whence) {
    case SEEK_SET:
        d->offset = static_cast<uint64_t>(offset);
        break;
    case SEEK_CUR:
        d->offset += static_cast<uint64_t>(offset);
        break;
    case SEEK_END:
        // A negative offset wraps as unsigned and the sum wraps back: with part_size 1000, an
        // offset of -1 gives 999.
        d->offset = d->partition->part_size + static_cast<uint64_t>(offset);
        break;
    default:
        break;
    }
    return static_cast<s64>(d->offset);
}

// The disk's pread takes at most 4 GiB - 1 bytes; libntfs-3g never asks for that much.
bool fits(s64 count) {
    // Keeps the casts to uint32_t below lossless: a count of 0x100000001 would otherwise become 1.
    return count >= 0 && count <= 0x7FFFFFFF;
}

s64 ntfs_device_marvolin_io_pread(struct ntfs_device *dev, void *buf, s64 count, s64 offset) {
    my_data_t *d = data_of(dev);
    if (!fits(count) || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return d->disk_car->pread(d->disk_car, buf, static_cast<uint32_t>(count),
                              d->partition->part_offset + static_cast<uint64_t>(offset));
}

// A device opened read-only never writes to its disk.
s64 ntfs_device_marvolin_io_pwrite(struct ntfs_device *dev, const void *buf, s64 count,
                                   s64 offset) {
    my_data_t *d = data_of(dev);
    if (NDevReadOnly(dev)) {
        errno = EROFS;
        return -1;
    }
    if (!fits(count) || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return d->disk_car->pwrite(d->disk_car, buf, static_cast<uint32_t>(count),
                               d->partition->part_offset + static_cast<uint64_t>(offset));
}

s64 ntfs_device_marvolin_io_read(struct ntfs_device *dev, void *buf, s64 count) {
    my_data_t *d = data_of(dev);
    // The position moves only after a full transfer; a short or failed one returns 0 and leaves it
    // where it was.
    if (ntfs_device_marvolin_io_pread(dev, buf, count, static_cast<s64>(d->offset)) != count)
        return 0;
    d->offset += static_cast<uint64_t>(count);
    return count;
}

s64 ntfs_device_marvolin_io_write(struct ntfs_device *dev, const void *buf, s64 count) {
    my_data_t *d = data_of(dev);
    if (ntfs_device_marvolin_io_pwrite(dev, buf, count, static_cast<s64>(d->offset)) != count)
        return 0;
    d->offset += static_cast<uint64_t>(count);
    return count;
}

int ntfs_device_marvolin_io_sync(struct ntfs_device *dev) {
    my_data_t *d = data_of(dev);
    return d->disk_car->sync(d->disk_car);
}

int ntfs_device_marvolin_io_stat(struct ntfs_device *, struct stat *) {
    log_warning("ntfs_device_marvolin_io_stat() unimplemented\n");
    // Fails with ENOTSUP and leaves the caller's struct unfilled.
    errno = ENOTSUP;
    return -1;
}

int ntfs_device_marvolin_io_ioctl(struct ntfs_device *, unsigned long, void *) {
    log_warning("ntfs_device_marvolin_io_ioctl() unimplemented\n");
    errno = ENOTSUP;
    return -1;
}

} // namespace

// The initializers are positional, so their order must stay that of the library's struct. The
// table's address also matters: bitmap_of in ntfs_utl.cpp compares d_ops with it before it casts
// d_private to my_data_t.
struct ntfs_device_operations ntfs_device_marvolin_io_ops = {
    ntfs_device_marvolin_io_open,  ntfs_device_marvolin_io_close,
    ntfs_device_marvolin_io_seek,  ntfs_device_marvolin_io_read,
    ntfs_device_marvolin_io_write, ntfs_device_marvolin_io_pread,
    ntfs_device_marvolin_io_pwrite, ntfs_device_marvolin_io_sync,
    ntfs_device_marvolin_io_stat,  ntfs_device_marvolin_io_ioctl,
};

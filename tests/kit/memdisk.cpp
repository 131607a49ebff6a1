// memdisk.cpp - the in-memory disk for unit tests.
#include "memdisk.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char memdisk_device[] = "memdisk";

// Valid only for a disk made by memdisk_new, as the cast is unchecked; memdisk_of is the checked
// way in.
memdisk_state *state(disk_t *disk) {
    return static_cast<memdisk_state *>(disk->data);
}

const char *memdisk_description(disk_t *disk) {
    // The text lives in the disk record itself, so the pointer is good until the record is freed,
    // and the next call rewrites it.
    snprintf(disk->description_txt, sizeof(disk->description_txt),
             "Memory disk - %" PRIu64 " bytes - sector size %u%s", disk->disk_size,
             disk->sector_size, state(disk)->read_only ? " (RO)" : "");
    return disk->description_txt;
}

const char *memdisk_description_short(disk_t *disk) {
    snprintf(disk->description_short_txt, sizeof(disk->description_short_txt),
             "Memory disk - %" PRIu64 " bytes", disk->disk_size);
    return disk->description_short_txt;
}

int memdisk_pread(disk_t *disk, void *buffer, const uint32_t count, const uint64_t offset) {
    memdisk_state *st = state(disk);
    // Counted before any failure is decided, so failed and short reads show up with their full
    // requested size.
    st->read_calls++;
    st->read_bytes += count;
    // Clearing the whole buffer first leaves zeros after a failed read and behind the bytes of a
    // short one.
    memset(buffer, 0, count);
    const uint64_t pos = offset + disk->offset;
    const uint64_t size = st->bytes.size();
    uint64_t avail = (pos >= size ? 0 : size - pos);
    if (avail > count)
        avail = count;
    if (avail > 0 && !st->failed_sectors.empty()) {
        const uint64_t first = pos / disk->sector_size;
        // Computed from the clipped length, so a failed sector beyond the end of the memory does
        // not affect the read.
        const uint64_t last = (pos + avail - 1) / disk->sector_size;
        // The set is ordered, so this finds the lowest failed sector the read could touch.
        auto bad = st->failed_sectors.lower_bound(first);
        if (bad != st->failed_sectors.end() && *bad <= last) {
            if (st->fail_mode == MEMDISK_FAIL_WHOLE)
                return -1;
            const uint64_t bad_pos = *bad * disk->sector_size;
            // With 512-byte sectors, sector 1 failed and a read of 1024 bytes at 256, bad_pos is
            // 512 and 256 bytes are returned. A read starting inside the failed sector gets 0 here
            // and so -1.
            avail = (bad_pos > pos ? bad_pos - pos : 0);
            if (avail == 0)
                return -1;
        }
    }
    if (avail > 0)
        memcpy(buffer, st->bytes.data() + pos, avail);
    return static_cast<int>(avail);
}

int memdisk_pwrite(disk_t *disk, const void *buffer, const uint32_t count, const uint64_t offset) {
    memdisk_state *st = state(disk);
    st->write_calls++;
    if (st->read_only)
        return -1;
    const uint64_t pos = offset + disk->offset;
    const uint64_t size = st->bytes.size();
    // Writes are clipped at the end and never grow the memory; failed_sectors is not consulted for
    // them.
    uint64_t n = (pos >= size ? 0 : size - pos);
    if (n > count)
        n = count;
    if (n > 0)
        memcpy(st->bytes.data() + pos, buffer, n);
    st->write_bytes += n;
    disk->write_used = 1;
    return static_cast<int>(n);
}

int memdisk_sync(disk_t *disk) {
    (void)disk;
    return 0;
}

// The state was made with new and needs delete, while the record came from MALLOC. The record goes
// last because the other pointers are read from it.
void memdisk_clean(disk_t *disk) {
    delete state(disk);
    free(disk->device);
    free(disk->rbuffer);
    free(disk->wbuffer);
    free(disk);
}

} // namespace

disk_t *memdisk_new(const std::vector<uint8_t> &bytes, uint32_t sector_size, bool read_only) {
    disk_t *disk = static_cast<disk_t *>(MALLOC(sizeof(disk_t)));
    memdisk_state *st = new memdisk_state;
    st->bytes = bytes;
    st->read_only = read_only;
    disk->data = st;
    disk->device = static_cast<char *>(MALLOC(sizeof(memdisk_device)));
    memcpy(disk->device, memdisk_device, sizeof(memdisk_device));
    disk->sector_size = sector_size;
    disk->disk_size = bytes.size();
    disk->disk_real_size = bytes.size();
    disk->geom.heads_per_cylinder = 255;
    disk->geom.sectors_per_head = 63;
    // Rounds down: a cylinder of 512-byte sectors is 8225280 bytes, so a 1 MiB disk has 0
    // cylinders. sector_size must not be 0.
    disk->geom.cylinders = static_cast<uint32_t>(bytes.size() / (255ull * 63 * sector_size));
    disk->unit = DISK_UNIT_CHS;
    disk->access_mode = read_only ? 0 : DISK_MODE_RDWR;
    disk->description = memdisk_description;
    disk->description_short = memdisk_description_short;
    disk->pread = memdisk_pread;
    disk->pwrite = memdisk_pwrite;
    disk->sync = memdisk_sync;
    disk->clean = memdisk_clean;
    return disk;
}

disk_t *memdisk_new_size(uint64_t size, uint32_t sector_size, bool read_only) {
    return memdisk_new(std::vector<uint8_t>(size, 0), sector_size, read_only);
}

memdisk_state *memdisk_of(disk_t *disk) {
    // The clean callback identifies the disk's kind, since memdisk_new installs this file's own
    // function there.
    if (disk == nullptr || disk->clean != memdisk_clean)
        return nullptr;
    return state(disk);
}

void memdisk_fail_sector(disk_t *disk, uint64_t sector) {
    state(disk)->failed_sectors.insert(sector);
}

void memdisk_clear_failures(disk_t *disk) {
    state(disk)->failed_sectors.clear();
}

void memdisk_set_fail_mode(disk_t *disk, memdisk_fail_mode mode) {
    state(disk)->fail_mode = mode;
}

void memdisk_set_read_only(disk_t *disk, bool read_only) {
    // Both must change together: memdisk_pwrite obeys the flag, while access_mode is what the
    // record shows to others.
    state(disk)->read_only = read_only;
    disk->access_mode = read_only ? (disk->access_mode & ~DISK_MODE_RDWR)
                                  : (disk->access_mode | DISK_MODE_RDWR);
}

void memdisk_reset_counters(disk_t *disk) {
    memdisk_state *st = state(disk);
    st->read_calls = st->read_bytes = st->write_calls = st->write_bytes = 0;
}

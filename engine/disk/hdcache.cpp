// hdcache.cpp - the sector cache.
#include "disk/hdcache.h"

#include <cstdlib>
#include <cstring>

#include "disk/hdaccess.h"

namespace {

cache_struct *cache_of(const disk_t *disk)
{
    return (cache_struct *)disk->data;
}

int cache_pread_aux(disk_t *disk, void *buffer, const uint32_t count, const uint64_t offset,
                    const bool read_ahead);

// Step 1: the newest slot holding offset, or none.
cache_buffer_struct *find_slot(cache_struct *data, const uint64_t offset)
{
    for (unsigned int i = 0; i < CACHE_BUFFER_NBR; i++) {
        const unsigned int index =
            (data->cache_buffer_nbr + CACHE_BUFFER_NBR - i) % CACHE_BUFFER_NBR;
        cache_buffer_struct *slot = &data->cache[index];
        if (slot->buffer != NULL && slot->cache_size != 0 && slot->cache_offset <= offset &&
            offset < slot->cache_offset + slot->cache_size)
            return slot;
    }
    return NULL;
}

// The newest slot holds read_size bytes at pos, read from the lower disk.
cache_buffer_struct *read_into(cache_struct *data, const uint32_t read_size, const uint64_t pos,
                               const uint32_t sector_size)
{
    cache_buffer_struct *slot = &data->cache[data->cache_buffer_nbr];
    if (slot->buffer != NULL && slot->buffer_size < read_size) {
        free(slot->buffer);
        slot->buffer = NULL;
        slot->buffer_size = 0;
    }
    if (slot->buffer == NULL) {
        slot->buffer_size = read_size > CACHE_SIZE_MIN_SLOT ? read_size : CACHE_SIZE_MIN_SLOT;
        slot->buffer = (unsigned char *)MALLOC(slot->buffer_size);
    }
    slot->cache_size = read_size;
    slot->cache_offset = pos;
    slot->cache_status = data->disk_car->pread(data->disk_car, slot->buffer, read_size, pos);
    // Bytes the lower read did not deliver are zeros, never those of an earlier read.
    const uint32_t got = slot->cache_status > 0 ? (uint32_t)slot->cache_status : 0;
    if (got < read_size)
        memset(slot->buffer + got, 0, read_size - got);
    // A read of several sectors that came back short tells nothing of the sectors after
    // those it delivered (one bad sector fails the whole read): the slot keeps only what it
    // delivered, so that a later read of a good sector there goes to the disk.  A failed
    // read of one sector stands for that sector's failure.
    if (got < read_size && read_size > sector_size)
        slot->cache_size = got;
    return slot;
}

// The oldest slot (never the lent one) becomes the newest and holds read_size bytes at pos,
// read from the lower disk.
cache_buffer_struct *read_into_oldest(cache_struct *data, const uint32_t read_size, const uint64_t pos,
                                      const uint32_t sector_size)
{
    data->cache_buffer_nbr = (data->cache_buffer_nbr + 1) % CACHE_BUFFER_NBR;
    if ((int)data->cache_buffer_nbr == data->lent)
        data->cache_buffer_nbr = (data->cache_buffer_nbr + 1) % CACHE_BUFFER_NBR;
    return read_into(data, read_size, pos, sector_size);
}

int cache_pread_aux(disk_t *disk, void *buffer, const uint32_t count, const uint64_t offset,
                    const bool read_ahead)
{
    cache_struct *data = cache_of(disk);
    unsigned char *out = (unsigned char *)buffer;
    uint32_t left = count;
    uint64_t pos = offset;
    int64_t total = 0;
    while (true) {
        cache_buffer_struct *slot = find_slot(data, pos);
        if (slot == NULL)
            break;
        // What the slot's own read delivered from pos on (negative for a failed read),
        // and what it stands for up to its end.
        const int64_t can_deliver = (int64_t)slot->cache_status - (int64_t)(pos - slot->cache_offset);
        const uint64_t covered = slot->cache_offset + slot->cache_size - pos;
        if (left > covered && can_deliver < (int64_t)covered) {
            // The slot's read failed inside what this read needs: the read ends there, short,
            // never counting bytes after the failure.
            memcpy(out, slot->buffer + (pos - slot->cache_offset), (size_t)covered);
            const int64_t delivered = can_deliver > 0 ? can_deliver : 0;
            if (total == 0 && delivered == 0)
                return -1;
            return (int)(total + delivered);
        }
        if (left <= covered) {
            memcpy(out, slot->buffer + (pos - slot->cache_offset), left);
            int64_t delivered = can_deliver < (int64_t)left ? can_deliver : (int64_t)left;
            if (delivered < 0)
                delivered = 0;
            if (total == 0 && delivered == 0 && left > 0)
                return -1;
            return (int)(total + delivered);
        }
        memcpy(out, slot->buffer + (pos - slot->cache_offset), (size_t)covered);
        if (can_deliver > 0)
            total += can_deliver < (int64_t)covered ? can_deliver : (int64_t)covered;
        out += covered;
        pos += covered;
        left -= (uint32_t)covered;
    }
    // Miss: step 3, the read size.
    const disk_t *lower = data->disk_car;
    uint32_t read_size = left;
    if (read_ahead && data->cache_size_min > left &&
        pos + data->cache_size_min < lower->disk_real_size)
        read_size = data->cache_size_min;
    // Step 4: the oldest slot becomes the newest.
    cache_buffer_struct *slot = read_into_oldest(data, read_size, pos, disk->sector_size);
    // Step 5.
    if (slot->cache_status >= 0 && (uint32_t)slot->cache_status >= left) {
        data->last_io_error_nbr = 0;
        memcpy(out, slot->buffer, left);
        return (int)(total + left);
    }
    // Step 6.
    data->last_io_error_nbr++;
    const uint32_t ss = disk->sector_size;
    if (data->last_io_error_nbr == 1 && ss != 0 && read_size > ss) {
        slot->cache_size = 0;
        memset(out, 0, left);
        for (uint32_t done = 0; done < left;) {
            const uint32_t piece = left - done < ss ? left - done : ss;
            const int res = cache_pread_aux(disk, out + done, piece, pos + done, false);
            if (res <= 0)
                return (int)(total + done);
            done += piece;
        }
        return (int)(total + left);
    }
    memcpy(out, slot->buffer, left);
    if (slot->cache_status < 0)
        return total > 0 ? (int)total : slot->cache_status;
    return (int)(total + slot->cache_status);
}

int cache_pread(disk_t *disk, void *buffer, const uint32_t count, const uint64_t offset)
{
    return cache_pread_aux(disk, buffer, count, offset, cache_of(disk)->last_io_error_nbr == 0);
}

int cache_pwrite(disk_t *disk, const void *buffer, const uint32_t count, const uint64_t offset)
{
    cache_struct *data = cache_of(disk);
    for (cache_buffer_struct &slot : data->cache) {
        if (slot.cache_size == 0)
            continue;
        // [cache_offset, cache_offset + cache_size) against [offset, offset + count)
        if (slot.cache_offset < offset + count && offset < slot.cache_offset + slot.cache_size)
            slot.cache_size = 0;
    }
    disk->write_used = 1;
    return data->disk_car->pwrite(data->disk_car, buffer, count, offset);
}

int cache_sync(disk_t *disk)
{
    disk_t *lower = cache_of(disk)->disk_car;
    return lower->sync(lower);
}

void cache_clean(disk_t *disk)
{
    cache_struct *data = cache_of(disk);
    if (data != NULL) {
        if (data->disk_car != NULL)
            data->disk_car->clean(data->disk_car);
        for (cache_buffer_struct &slot : data->cache)
            free(slot.buffer);
        free(data);
    }
    // The strings of this copy belonged to the lower record, released above.
    free(disk);
}

const char *cache_description(disk_t *disk)
{
    disk_t *lower = cache_of(disk)->disk_car;
    dup_geometry(&lower->geom, &disk->geom);
    lower->disk_size = disk->disk_size;
    return lower->description(lower);
}

const char *cache_description_short(disk_t *disk)
{
    disk_t *lower = cache_of(disk)->disk_car;
    dup_geometry(&lower->geom, &disk->geom);
    lower->disk_size = disk->disk_size;
    return lower->description_short(lower);
}

} // namespace

const unsigned char *cache_view(disk_t *disk, const uint32_t count, const uint64_t offset)
{
    if (disk == NULL || disk->pread != cache_pread || count == 0)
        return NULL;
    cache_struct *data = cache_of(disk);
    const int was_lent = data->lent;
    data->lent = -1;
    // A slot whose own read delivered every byte asked for.
    for (unsigned int i = 0; i < CACHE_BUFFER_NBR; i++) {
        const unsigned int index = (data->cache_buffer_nbr + CACHE_BUFFER_NBR - i) % CACHE_BUFFER_NBR;
        const cache_buffer_struct *slot = &data->cache[index];
        if (slot->buffer == NULL || slot->cache_size == 0 || slot->cache_status < 0 ||
            slot->cache_offset > offset ||
            offset - slot->cache_offset + count > (uint64_t)slot->cache_size ||
            offset - slot->cache_offset + count > (uint64_t)slot->cache_status)
            continue;
        data->lent = (int)index;
        return slot->buffer + (offset - slot->cache_offset);
    }
    // The slot lent last is read into again: one buffer stands for every window (its bytes
    // stay warm in the processor's caches), and the others keep the reads of found files.
    // A window that begins inside the one before keeps the bytes they share: they are moved
    // to the slot's start and only the rest is read (a search's windows overlap by their
    // look-ahead: 64 KiB, or a block where blocks are larger).  Where that read does not
    // deliver them all, the whole window is read again, as without them.
    if (was_lent >= 0) {
        cache_buffer_struct *lent = &data->cache[was_lent];
        const uint64_t lent_end = lent->cache_offset + lent->cache_size;
        if (lent->buffer != NULL && lent->buffer_size >= count && lent->cache_size > 0 &&
            lent->cache_status == (int)lent->cache_size && lent->cache_offset < offset && offset < lent_end &&
            lent_end - offset < count) {
            const uint32_t kept = (uint32_t)(lent_end - offset);
            memmove(lent->buffer, lent->buffer + (offset - lent->cache_offset), kept);
            lent->cache_offset = offset;
            lent->cache_size = kept;
            lent->cache_status = (int)kept;
            const int got = data->disk_car->pread(data->disk_car, lent->buffer + kept, count - kept, offset + kept);
            if (got == (int)(count - kept)) {
                lent->cache_size = count;
                lent->cache_status = (int)count;
                data->cache_buffer_nbr = (uint32_t)was_lent;
                data->last_io_error_nbr = 0;
                data->lent = was_lent;
                return lent->buffer;
            }
        }
    }
    const cache_buffer_struct *slot;
    if (was_lent >= 0 && data->cache[was_lent].buffer_size >= count) {
        data->cache_buffer_nbr = (uint32_t)was_lent;
        slot = read_into(data, count, offset, disk->sector_size);
    } else {
        slot = read_into_oldest(data, count, offset, disk->sector_size);
    }
    if (slot->cache_status < 0 || (uint32_t)slot->cache_status < count)
        return NULL;
    data->last_io_error_nbr = 0;
    data->lent = (int)data->cache_buffer_nbr;
    return slot->buffer;
}

void cache_view_release(disk_t *disk)
{
    if (disk != NULL && disk->pread == cache_pread)
        cache_of(disk)->lent = -1;
}

disk_t *new_diskcache(disk_t *disk, const int mode)
{
    disk_t *cache = (disk_t *)MALLOC(sizeof(*cache));
    memcpy(cache, disk, sizeof(*cache));
    cache_struct *data = (cache_struct *)MALLOC(sizeof(*data));
    data->disk_car = disk;
    data->cache_buffer_nbr = 0;
    data->last_io_error_nbr = 0;
    data->lent = -1;
    if ((mode & DISK_MODE_READAHEAD_8K) != 0)
        data->cache_size_min = 8192;
    else if ((mode & DISK_MODE_READAHEAD_32K) != 0)
        data->cache_size_min = 32768;
    else
        data->cache_size_min = 0;
    cache->pread = cache_pread;
    cache->pwrite = cache_pwrite;
    cache->sync = cache_sync;
    cache->clean = cache_clean;
    cache->description = cache_description;
    cache->description_short = cache_description_short;
    cache->data = data;
    cache->rbuffer = NULL;
    cache->wbuffer = NULL;
    cache->rbuffer_size = 0;
    cache->wbuffer_size = 0;
    cache->write_used = 0;
    return cache;
}

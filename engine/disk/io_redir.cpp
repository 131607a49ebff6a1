// io_redir.cpp - read redirection.
#include "disk/io_redir.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

// Serves reads through a wrapper put around a disk record. The first redirection copies the record
// aside and swaps in the functions below; removing the last one copies it back. A read is cut into
// pieces along a list kept in ascending org_offset, and each piece comes from memory or through
// the saved record, while writes, sync and descriptions go straight to the saved record. The pread
// pointer is what marks a record as wrapped, so data may be cast to info_io_redir only once that
// pointer is io_redir_pread.
info_io_redir *redir_of(const disk_t *disk)
{
    return (info_io_redir *)disk->data;
}

disk_t *saved_of(const disk_t *disk)
{
    return redir_of(disk)->disk_car;
}

// Takes one piece per pass. With 512 bytes at 512 redirected, a read of 1024 bytes at 256 takes
// 256 bytes from the disk, 512 from the redirection, then the last 256 at 1024 from the disk
// again.
int io_redir_pread(disk_t *disk, void *buffer, const uint32_t count, const uint64_t offset)
{
    const info_io_redir *data = redir_of(disk);
    disk_t *saved = data->disk_car;
    unsigned char *out = (unsigned char *)buffer;
    uint64_t pos = offset;
    uint32_t remaining = count;
    while (remaining > 0) {
        const list_redir_t *redir = data->list_redir;
        // The list is sorted, so the first range that overlaps what is left is also the nearest
        // one; bytes before it can pass through unchecked.
        while (redir != NULL &&
               !(redir->org_offset < pos + remaining && pos < redir->org_offset + redir->size))
            redir = redir->next;
        if (redir == NULL) {
            const int res = saved->pread(saved, out, remaining, pos);
            return res == (int)remaining ? (int)count : res;
        }
        if (pos < redir->org_offset) {
            const uint32_t n = (uint32_t)(redir->org_offset - pos);
            const int res = saved->pread(saved, out, n, pos);
            // A failed or short pass-through piece fails the read as a redirected one does.
            if (res < (int)n)
                return res;
            out += n;
            pos += n;
            remaining -= n;
        }
        const uint64_t left_in_redir = redir->org_offset + redir->size - pos;
        const uint32_t n = left_in_redir < remaining ? (uint32_t)left_in_redir : remaining;
        if (redir->mem != NULL) {
            // mem is indexed from the start of the range, so it has to hold size bytes and outlive
            // the redirection.
            memcpy(out, (const unsigned char *)redir->mem + (pos - redir->org_offset), n);
        } else {
            // Reading through the saved record means new_offset is a real place on the disk and is
            // not looked up in the list again.
            const int res =
                saved->pread(saved, out, n, redir->new_offset + (pos - redir->org_offset));
            if (res < (int)n)
                return res;
        }
        out += n;
        pos += n;
        remaining -= n;
    }
    return (int)count;
}

// Writes are not redirected: they land at the original offset, and reading a redirected range back
// still gives the redirected bytes.
int io_redir_pwrite(disk_t *disk, const void *buffer, const uint32_t count,
                    const uint64_t offset)
{
    disk_t *saved = saved_of(disk);
    const int res = saved->pwrite(saved, buffer, count, offset);
    disk->write_used |= saved->write_used;
    return res;
}

int io_redir_sync(disk_t *disk)
{
    disk_t *saved = saved_of(disk);
    return saved->sync(saved);
}

const char *io_redir_description(disk_t *disk)
{
    disk_t *saved = saved_of(disk);
    return saved->description(saved);
}

const char *io_redir_description_short(disk_t *disk)
{
    disk_t *saved = saved_of(disk);
    return saved->description_short(saved);
}

// Frees the nodes and the list's record only; mem belongs to the caller and disk_car has to be
// dealt with beforehand.
void free_redirections(info_io_redir *data)
{
    list_redir_t *redir = data->list_redir;
    while (redir != NULL) {
        list_redir_t *next = redir->next;
        free(redir);
        redir = next;
    }
    free(data);
}

void io_redir_clean(disk_t *disk)
{
    info_io_redir *data = redir_of(disk);
    // The saved record's clean releases the layers below and the saved copy itself.
    data->disk_car->clean(data->disk_car);
    free_redirections(data);
    free(disk);
}

} // namespace

int io_redir_add_redir(disk_t *disk, const uint64_t org_offset, const unsigned int size,
                       const uint64_t new_offset, const void *mem)
{
    if (disk->pread != io_redir_pread) {
        info_io_redir *data = (info_io_redir *)MALLOC(sizeof(*data));
        data->disk_car = (disk_t *)MALLOC(sizeof(disk_t));
        // The copy is shallow, so both records share what their pointers name. That is why
        // io_redir_clean lets the saved record release it and gives the outer one a plain free.
        memcpy(data->disk_car, disk, sizeof(disk_t));
        data->list_redir = NULL;
        disk->data = data;
        disk->write_used = 0;
        disk->pread = io_redir_pread;
        disk->pwrite = io_redir_pwrite;
        disk->sync = io_redir_sync;
        disk->clean = io_redir_clean;
        disk->description = io_redir_description;
        disk->description_short = io_redir_description_short;
    }
    info_io_redir *data = redir_of(disk);
    list_redir_t *before = NULL;
    list_redir_t *last = NULL;
    for (list_redir_t *redir = data->list_redir; redir != NULL; redir = redir->next) {
        if (redir->org_offset <= org_offset && org_offset < redir->org_offset + redir->size) {
            log_critical("io_redir_add_redir failed: already redirected\n");
            return 1;
        }
        // The new start lies in no range passed so far, so the first range ending after it also
        // begins after it. With 512-byte ranges at 0 and 4096, a new one at 1024 goes before 4096.
        if (before == NULL && redir->org_offset + redir->size > org_offset)
            before = redir;
        last = redir;
    }
    list_redir_t *node = (list_redir_t *)MALLOC(sizeof(*node));
    node->org_offset = org_offset;
    node->new_offset = new_offset;
    node->size = size;
    node->mem = mem;
    if (before != NULL) {
        node->next = before;
        node->prev = before->prev;
        if (before->prev != NULL)
            before->prev->next = node;
        else
            data->list_redir = node;
        before->prev = node;
    } else {
        node->prev = last;
        node->next = NULL;
        if (last != NULL)
            last->next = node;
        else
            data->list_redir = node;
    }
    return 0;
}

int io_redir_del_redir(disk_t *disk, uint64_t org_offset)
{
    if (disk->pread != io_redir_pread) {
        log_critical("io_redir_del_redir: BUG, no redirection present.\n");
        return 1;
    }
    info_io_redir *data = redir_of(disk);
    list_redir_t *redir = data->list_redir;
    // Only the exact start matches; an offset further inside a range is not found.
    while (redir != NULL && redir->org_offset != org_offset)
        redir = redir->next;
    if (redir == NULL) {
        log_critical("io_redir_del_redir: redirection not found\n");
        return 1;
    }
    if (redir->prev != NULL)
        redir->prev->next = redir->next;
    else
        data->list_redir = redir->next;
    if (redir->next != NULL)
        redir->next->prev = redir->prev;
    free(redir);
    // An empty list unwraps the disk, after which io_redir_add_redir can wrap it afresh.
    if (data->list_redir == NULL) {
        disk_t *saved = data->disk_car;
        memcpy(disk, saved, sizeof(disk_t));
        free(saved);
        free(data);
    }
    return 0;
}

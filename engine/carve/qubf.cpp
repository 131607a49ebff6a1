// qubf.cpp - the brute-force pass.  Each header mark left in the search space is carved
// again; a file whose check finds an error is cut before it, and the blocks that follow
// are skipped one more at a time until the format's checks accept the continuation.
#include "carve/qubf.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "carve/filegen.h"
#include "core/log.h"
#include "disk/hdaccess.h"
#include "winapi.h"

namespace {

const uint32_t READ_SIZE = 524288;
const uint32_t CHECK_MIN = 65536;
const unsigned int MAX_SKIP = 4999;       // blocks skipped at one fragment point
const unsigned int MAX_PAD = 1000;        // blocks one try adds past the fragment point
const unsigned int MAX_DEPTH = 6;         // nested fragment searches
const unsigned int PATIENCE_PHASE0 = 16;  // skips without progress, phase 0
const unsigned int PATIENCE_PHASE1 = 100; // skips without progress past the error, phase 1

unsigned int block_size(const struct qu_param *params) {
    return params->blocksize != 0 ? params->blocksize : 512;
}

alloc_data_t *range_at(struct mv_list_head *pos) {
    return mv_list_entry(pos, alloc_data_t, list);
}

// Cuts the file's copy to size bytes and puts its position there.
bool cut_copy(FILE *handle, const uint64_t size) {
    if (handle == NULL)
        return true;
    if (fflush(handle) != 0 || ftruncate(fileno(handle), (off_t)size) != 0)
        return false;
    return my_fseek(handle, (int64_t)size, SEEK_SET) >= 0;
}

// The copy of a kept file holds whole blocks: its length becomes the file's size.
void trim_kept_file(const char *name, const uint64_t size) {
    FILE *f = vtmv_fopen(name, "r+b");
    if (f == NULL || !cut_copy(f, size))
        log_error("Cannot write to file %s: %s\n", name, strerror(errno));
    if (f != NULL)
        fclose(f);
}

// The free blocks from offset on (inside range current and the ranges after it), at most
// limit of them.
std::vector<uint64_t> blocks_after(alloc_data_t *list, alloc_data_t *current, const uint64_t offset,
                                   const unsigned int bs, const size_t limit) {
    std::vector<uint64_t> blocks;
    for (struct mv_list_head *pos = &current->list; pos != &list->list && blocks.size() < limit;
         pos = pos->next) {
        const alloc_data_t *r = range_at(pos);
        for (uint64_t at = r->start > offset ? r->start : offset;
             at + bs - 1 <= r->end && blocks.size() < limit; at += bs)
            blocks.push_back(at);
    }
    return blocks;
}

// One pass over the header marks.
struct bf_pass {
    struct qu_param *params;
    struct qu_options *options;
    alloc_data_t *list;
    disk_t *disk;
    unsigned int bs;
    unsigned int check_len;
    unsigned char *buffer; // READ_SIZE bytes read at read_at
    uint64_t read_at;
    bool read_valid;
    unsigned char *pair; // the file's previous block and its current one
    file_recovery_t *fr;
    file_recovery_t *frn;
    alloc_data_t *current;
    uint64_t offset;
};

// The bytes at the position, with at least check_len of look-ahead.
const unsigned char *view(bf_pass &p) {
    if (!p.read_valid || p.offset < p.read_at || p.offset + p.check_len > p.read_at + READ_SIZE) {
        uint32_t size = READ_SIZE;
        if (p.offset >= p.disk->disk_size)
            size = 0;
        else if (p.offset + size > p.disk->disk_size)
            size = (uint32_t)(p.disk->disk_size - p.offset);
        disk_pread_zero_filled(p.disk, p.buffer, size, p.offset);
        memset(p.buffer + size, 0, READ_SIZE - size);
        p.read_at = p.offset;
        p.read_valid = true;
    }
    return p.buffer + (p.offset - p.read_at);
}

// A file given up: its copy is removed, its blocks go back with its header mark.
void drop_file(bf_pass &p, const char *name) {
    file_recovery_t *fr = p.fr;
    if (fr->handle != NULL) {
        fclose(fr->handle);
        fr->handle = NULL;
        _unlink(name);
    }
    fr->file_size = 0;
    file_finish2(fr, p.params, p.options->paranoid, p.list);
}

// Hands the file over; an unfinished one gets its fragment searched first.
pstatus_t finish_file(bf_pass &p, const int phase) {
    file_recovery_t *fr = p.fr;
    char name[FILE_RECOVERY_FILENAME_SIZE];
    memcpy(name, fr->filename, sizeof(name));
    const bool written = fr->handle != NULL;
    const bool counted = fr->file_stat->file_hint->recover == 1;
    const int finished = file_finish_bf(fr, p.params, p.list);
    if (finished == 1) {
        if (written)
            trim_kept_file(name, fr->file_size);
        if (counted)
            p.params->file_nbr++;
        reset_file_recovery(fr);
        return PSTATUS_OK;
    }
    if (finished == 0)
        return PSTATUS_OK;
    // Only a file with a copy can be rebuilt for the tries, and only one whose first block
    // is good has something to join.
    bf_status_t status = BF_ERANGE;
    if (written && fr->offset_error >= p.bs)
        status = quarnelo_bf_frag(p.params, p.list, fr, p.pair, phase);
    if (status != BF_OK) {
        drop_file(p, name);
        return status == BF_ENOSPC ? PSTATUS_ENOSPC : PSTATUS_OK;
    }
    const uint64_t size = fr->file_size;
    if (file_finish2(fr, p.params, p.options->paranoid, p.list) != PFSTATUS_BAD)
        trim_kept_file(name, size);
    else
        _unlink(name);
    return PSTATUS_OK;
}

// Carves the file whose header mark starts the range.
pstatus_t carve_from_mark(bf_pass &p, alloc_data_t *range, const int phase) {
    struct qu_param *params = p.params;
    file_recovery_t *fr = p.fr;
    file_recovery_t *frn = p.frn;
    const uint32_t ss = p.disk->sector_size != 0 ? p.disk->sector_size : 512;
    p.current = range;
    p.offset = range->start;
    p.read_valid = false;
    const unsigned char *block = view(p);
    info_list_search_space(p.list, p.current, ss, p.options->keep_corrupted_file,
                           p.options->verbose);
    reset_file_recovery(fr);
    fr->blocksize = p.bs;
    frn->blocksize = p.bs;
    frn->file_stat = NULL;
    frn->location.start = p.offset;
    const file_check_t *hit = header_check_lookup(block, p.check_len, 0, fr, frn);
    if (hit == NULL || hit->file_stat == NULL || hit->file_stat->file_hint == NULL)
        return PSTATUS_OK;
    memcpy(fr, frn, sizeof(file_recovery_t));
    INIT_MV_LIST_HEAD(&fr->location.list);
    fr->file_stat = hit->file_stat;
    fr->location.start = p.offset;
    set_filename(fr, params);
    const file_hint_t *hint = fr->file_stat->file_hint;
    if (hint->recover == 1) {
        fr->handle = vtmv_fopen(fr->filename, "w+b");
        if (fr->handle == NULL) {
            log_critical("Cannot create file %s: %s\n", fr->filename, strerror(errno));
            reset_file_recovery(fr);
            return PSTATUS_EACCES;
        }
    }
    const unsigned int bs = p.bs;
    memset(p.pair, 0, bs);
    while (true) {
        block = view(p);
        if (fr->file_size > 0) {
            frn->file_stat = NULL;
            frn->location.start = p.offset;
            hit = header_check_lookup(block, p.check_len, 0, fr, frn);
            if (hit != NULL && hit->file_stat != NULL && hit->file_stat->file_hint != NULL &&
                hit->file_stat != fr->file_stat) {
                if (p.options->verbose > 0)
                    log_verbose("New file found => stop the recovery of current file\n");
                break;
            }
        }
        memcpy(p.pair + bs, block, bs);
        if (fr->handle != NULL && below_max_filesize(hint->max_filesize, fr->file_size, bs) &&
            fwrite(block, bs, 1, fr->handle) != 1) {
            log_critical("Cannot write to file %s: %s\n", fr->filename, strerror(errno));
            char name[FILE_RECOVERY_FILENAME_SIZE];
            memcpy(name, fr->filename, sizeof(name));
            drop_file(p, name);
            return PSTATUS_ENOSPC;
        }
        file_block_append(fr, p.list, &p.current, &p.offset, bs, 1);
        data_check_t res = DC_CONTINUE;
        if (fr->data_check != NULL)
            res = fr->data_check(p.pair, 2 * bs, fr);
        fr->file_size += bs;
        if (res == DC_STOP)
            break;
        if (res == DC_ERROR) {
            fr->file_size = 0;
            break;
        }
        if (at_max_filesize(hint->max_filesize, fr->file_size)) {
            log_verbose("File should not be bigger than %llu, stop adding data\n",
                        (unsigned long long)hint->max_filesize);
            break;
        }
        if (p.current == p.list)
            break; // the search space ends
        memcpy(p.pair, p.pair + bs, bs);
    }
    return finish_file(p, phase);
}

} // namespace

bf_status_t quarnelo_bf_pad(struct qu_param *params, alloc_data_t *list_search_space,
                            file_recovery_t *file_recovery, const uint64_t *blocks,
                            const size_t block_count, unsigned char *buffer) {
    if (block_count == 0)
        return BF_EOF;
    const unsigned int bs = block_size(params);
    const uint64_t start_size = file_recovery->file_size;
    const uint64_t max_filesize = file_recovery->file_stat->file_hint->max_filesize;
    // The data check sees the file's last block before the first new one.
    memset(buffer, 0, bs);
    if (!mv_list_empty(&file_recovery->location.list)) {
        const alloc_list_t *last =
            mv_list_entry(file_recovery->location.list.prev, alloc_list_t, list);
        if (last->end + 1 >= last->start + bs)
            disk_pread_zero_filled(params->disk, buffer, bs, last->end + 1 - bs);
    }
    alloc_data_t *current = list_search_space;
    data_check_t res = DC_CONTINUE;
    size_t used = 0;
    bool ended = false; // the data check ended the file, or refused it
    while (used < block_count && used < MAX_PAD && !ended) {
        uint64_t offset = blocks[used++];
        disk_pread_zero_filled(params->disk, buffer + bs, bs, offset);
        if (file_recovery->handle != NULL && below_max_filesize(max_filesize, file_recovery->file_size, bs) &&
            fwrite(buffer + bs, bs, 1, file_recovery->handle) != 1) {
            log_critical("Cannot write to file %s: %s\n", file_recovery->filename, strerror(errno));
            return BF_ENOSPC;
        }
        file_block_append(file_recovery, list_search_space, &current, &offset, bs, 1);
        if (file_recovery->data_check != NULL)
            res = file_recovery->data_check(buffer, 2 * bs, file_recovery);
        file_recovery->file_size += bs;
        if (res == DC_ERROR) {
            // This block does not belong to the file.
            if (file_recovery->offset_error < file_recovery->file_size - bs)
                file_recovery->offset_error = file_recovery->file_size - bs;
            ended = true;
        } else if (res == DC_STOP ||
                   at_max_filesize(max_filesize, file_recovery->file_size)) {
            ended = true;
        }
        memcpy(buffer, buffer + bs, bs);
    }
    if (res != DC_ERROR) {
        if (file_recovery->file_check != NULL && file_recovery->handle != NULL) {
            fflush(file_recovery->handle);
            file_recovery->file_check(file_recovery);
        }
        if (file_recovery->file_size > 0)
            return BF_OK;
    }
    // Good whole blocks past the skip: the data breaks again further on.
    if (file_recovery->offset_error / bs * bs > start_size)
        return BF_FRAG_FOUND;
    if (!ended && used == block_count && used < MAX_PAD)
        return BF_EOF;
    return BF_ERANGE;
}

namespace {

// One fragment search with its nested searches.
struct frag_search {
    struct qu_param *params;
    alloc_data_t *list;
    file_recovery_t *fr;
    unsigned char *buffer;
    int phase;
    unsigned int bs;
    // Tries left for the file, nested searches included: the skip limit bounds the whole
    // search, whatever the nesting.
    unsigned int tries_left;
};

bf_status_t search_fragment(frag_search &c, const unsigned int depth) {
    file_recovery_t *fr = c.fr;
    const unsigned int bs = c.bs;
    const uint64_t original_offset_ok = fr->offset_ok;
    const uint64_t original_offset_error = fr->offset_error;
    const uint64_t extra = fr->extra;
    // Cut the file to the whole blocks before the error; the search goes on behind it.
    fr->file_size = original_offset_error / bs * bs;
    if (fr->file_size == 0)
        return BF_ERANGE;
    alloc_data_t *current = c.list;
    uint64_t offset = 0;
    file_block_truncate_and_move(fr, c.list, bs, &current, &offset, c.buffer);
    fr->offset_error = 0; // cut off with the data behind it
    if (current == c.list)
        return BF_ENOENT;
    const uint64_t error_on_disk = offset + original_offset_error % bs;
    const std::vector<uint64_t> blocks =
        blocks_after(c.list, current, offset, bs, (size_t)MAX_SKIP + MAX_PAD + 1);
    file_recovery_t good;
    memcpy(&good, fr, sizeof(good));
    if (!cut_copy(fr->handle, good.file_size))
        return BF_ENOSPC;
    // Puts the file back as it was before a try.
    const auto undo = [&]() {
        fr->file_size = good.file_size;
        file_block_truncate(fr, c.list, bs);
        const alloc_list_t location = fr->location;
        memcpy(fr, &good, sizeof(good));
        fr->location = location;
        return cut_copy(fr->handle, good.file_size);
    };
    // One try: skip blocks, then pad; a further fragment is searched in turn.
    const auto attempt = [&](const size_t skip) -> bf_status_t {
        if (skip >= blocks.size())
            return BF_EOF;
        if (c.tries_left == 0)
            return BF_ERANGE;
        c.tries_left--;
        bf_status_t status = quarnelo_bf_pad(c.params, c.list, fr, blocks.data() + skip,
                                             blocks.size() - skip, c.buffer);
        if (status == BF_OK)
            return BF_OK;
        if (status == BF_FRAG_FOUND && depth + 1 < MAX_DEPTH) {
            const bf_status_t deeper = search_fragment(c, depth + 1);
            if (deeper == BF_OK)
                return BF_OK;
            if (deeper == BF_ENOSPC)
                status = BF_ENOSPC;
        }
        if (!undo())
            return BF_ENOSPC;
        return status;
    };
    if (original_offset_ok != 0 && extra != 0) {
        const unsigned int skip =
            (unsigned int)((original_offset_error + extra) / bs - original_offset_error / bs);
        log_info("quarnelo_bf_frag_fast %s, original_offset_ok=%llu, original_offset_error=%llu, "
                 "blocs_to_skip=%u, extra=%llu\n",
                 fr->filename, (unsigned long long)original_offset_ok,
                 (unsigned long long)original_offset_error, skip, (unsigned long long)extra);
        if (skip > 0 && skip <= MAX_SKIP) {
            const bf_status_t status = attempt(skip);
            if (status == BF_OK || status == BF_ENOSPC)
                return status;
        }
    }
    log_info("quarnelo_bf_frag %s, original_offset_ok=%llu, original_offset_error=%llu, "
             "blocs_to_skip=%llu\n",
             fr->filename, (unsigned long long)original_offset_ok,
             (unsigned long long)original_offset_error, (unsigned long long)MAX_SKIP);
    unsigned int without_progress = 0;
    for (size_t skip = 1; skip <= MAX_SKIP; skip++) {
        const bf_status_t status = attempt(skip);
        switch (status) {
        case BF_OK:
        case BF_ENOSPC:
            return status;
        case BF_EOF:
            return BF_ENOENT;
        case BF_FRAG_FOUND:
            without_progress = 0;
            break;
        default:
            if (c.tries_left == 0)
                return BF_ERANGE;
            if (c.phase == 0) {
                if (++without_progress >= PATIENCE_PHASE0)
                    return BF_ERANGE;
            } else if (blocks[skip] > error_on_disk) {
                if (++without_progress >= PATIENCE_PHASE1)
                    return BF_ERANGE;
            }
            break;
        }
    }
    return BF_ERANGE;
}

} // namespace

bf_status_t quarnelo_bf_frag(struct qu_param *params, alloc_data_t *list_search_space,
                             file_recovery_t *file_recovery, unsigned char *buffer,
                             const int phase) {
    frag_search c{params, list_search_space, file_recovery, buffer, phase, block_size(params),
                  MAX_SKIP};
    return search_fragment(c, 0);
}

pstatus_t quarnelo_bf(struct qu_param *params, struct qu_options *options,
                      alloc_data_t *list_search_space) {
    const unsigned int bs = block_size(params);
    const unsigned int check_len = bs < CHECK_MIN ? CHECK_MIN : bs > READ_SIZE ? READ_SIZE : bs;
    bf_pass p{params,
              options,
              list_search_space,
              params->disk,
              bs,
              check_len,
              static_cast<unsigned char *>(MALLOC(READ_SIZE)),
              0,
              false,
              static_cast<unsigned char *>(MALLOC(2 * bs)),
              static_cast<file_recovery_t *>(MALLOC(sizeof(file_recovery_t))),
              static_cast<file_recovery_t *>(MALLOC(sizeof(file_recovery_t))),
              list_search_space,
              0};
    for (file_recovery_t *record : {p.fr, p.frn}) {
        record->blocksize = bs;
        reset_file_recovery(record);
    }
    pstatus_t ind_stop = PSTATUS_OK;
    for (int phase = 0; phase < 2 && ind_stop == PSTATUS_OK; phase++) {
        const unsigned int files_before = params->file_nbr;
        // From the last range towards the first.  Carving a mark only takes, and gives
        // back, blocks from the mark on, so the range before it stays where it is.
        struct mv_list_head *pos = list_search_space->list.prev;
        while (pos != &list_search_space->list && ind_stop == PSTATUS_OK) {
            struct mv_list_head *prev = pos->prev;
            alloc_data_t *range = range_at(pos);
            if (range->file_stat != NULL)
                ind_stop = carve_from_mark(p, range, phase);
            pos = prev;
        }
        log_info("phase=%d +%u\n", phase, params->file_nbr - files_before);
    }
    free(p.buffer);
    free(p.pair);
    free(p.fr);
    free(p.frn);
    return ind_stop;
}

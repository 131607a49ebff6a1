// psearchn.cpp - the carving pass: walks the search space 512 bytes at a time, asks the
// signature index whether a file starts at each block, follows the file being carved
// through its format's data check, hands finished files over, and keeps the partition
// boot sectors it meets as lost partitions.
#include "carve/psearchn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "carve/file_found.h"
#include "carve/file_list.h"
#include "carve/sessionp.h"
#include "carve/velto_quarnelo.h"
#include "core/intrf.h"
#include "core/log.h"
#include "disk/hdaccess.h"
#include "core/velto_session.h"
#include "disk/fnctdsk.h"
#include "disk/hdcache.h"
#include "disk/log_part.h"
#include "fs/fat.h"
#include "table/analyse.h"
#include "winapi.h"

namespace {

const uint32_t BLOCK = 512;
const uint32_t READ_SIZE = 524288;
const uint32_t CHECK_MIN = 65536;

uint16_t le16_at(const unsigned char *p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
uint32_t le32_at(const unsigned char *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// An ext2/3 indirect block: 128 words each the previous plus a fixed step, possibly
// followed by zero words up to the end.
bool is_ext2_indirect(const unsigned char *block) {
    const uint32_t first = le32_at(block);
    if (first == 0)
        return false;
    const uint32_t step = le32_at(block + 4) == first + 129 ? 129 : 1;
    uint32_t prev = first;
    unsigned int i = 1;
    for (; i < 128; i++) {
        const uint32_t w = le32_at(block + 4 * i);
        if (w != prev + step)
            break;
        prev = w;
    }
    if (i == 128)
        return true;
    for (; i < 128; i++)
        if (le32_at(block + 4 * i) != 0)
            return false;
    return true;
}

// Whether the lost-partition probes may have touched the probe record on this block.
bool probes_may_match(const unsigned char *block) {
    return le16_at(block + 510) == 0xAA55 || le16_at(block + 1024) == 0x4442 ||
           ((block[1026] << 8 | block[1027]) == 4) || ((block[1026] << 8 | block[1027]) == 5);
}

struct search_loop {
    struct qu_param *params;
    struct qu_options *options;
    alloc_data_t *list;
    disk_t *disk;
    partition_t *partition;
    velto_session_t *session;
    velto_quarnelo_result_t *result;
    partition_t *probe;
    uint64_t search_location_max;
    unsigned char *buffer_start; // previous-block area, then the data area
    unsigned char *data_area;
    // The bytes searched: the cache's slot that holds them (lent by cache_view, never
    // written), or data_area when the cache could not lend one (a read that failed, the
    // disk's end) or the search had to write to them (copy_window).
    const unsigned char *window;
    const unsigned char *buffer;
    // The block before the position as the data checks see it: buffer - BLOCK, or
    // buffer_start (zeros after a found file, or the block before a fresh read).
    const unsigned char *buffer_olddata;
    // The previous block and the block at the position side by side, for a data check
    // where they do not lie so in the window.
    unsigned char pair[2 * 512];
    uint32_t read_size;
    uint64_t data_offset; // disk offset of window[0]
    uint32_t data_valid;  // bytes the last read delivered there
    // The file being carved gets its stream only once a check may read it (below).
    bool copy_deferred;
    bool copy_failed;
    // The sectors that could not be read, each tried once, searched as zeros.
    unreadable_sectors_t unreadable;
    file_recovery_t *file_recovery;
    file_recovery_t *file_recovery_new;
    alloc_data_t *current;
    uint64_t offset;
    time_t previous_time;
    time_t next_checkpoint;
    // Disk offsets of the member headers of kept files that run on past their blocks (a
    // ZIP's local entries): these headers start no file of their own.
    std::set<uint64_t> member_headers;
    // The length given last to the stream of the file in progress, and that stream: the
    // stream grows by a block per block taken, without asking it its length each time.
    FILE *grown_stream;
    uint64_t grown_length;
};

// The file in progress is the blocks it runs over on the disk: its format's file check and
// rename (and header_ignored_adv through the file check) read it back from there through a
// stream over its block list (found_file_stream), which reaches as far as a copy written
// block by block would: the blocks taken while the format's largest size allowed one more.
// Nothing is copied.  A stream that cannot be made (no memory) is logged and recorded; the
// pass then ends.
FILE *open_stream(search_loop &s, const uint64_t length) {
    file_recovery_t *fr = s.file_recovery;
    s.grown_stream = NULL;
    fr->handle = found_file_stream(&fr->location, s.disk, length, &s.unreadable);
    if (fr->handle == NULL) {
        log_critical("Cannot read back file %s: %s\n", fr->filename, strerror(errno));
        set_velto_incident(s.session->velto_incident, -1,
                           "Cannot read back a found file from the disk: out of memory!",
                           "psearchn", "quarnelo_aux", __LINE__);
    }
    return fr->handle;
}

// A file whose header check set neither a file check nor a rename gets its stream when one
// of them appears, reaching over the blocks the file took so far.
bool open_deferred_stream(search_loop &s) {
    file_recovery_t *fr = s.file_recovery;
    s.copy_deferred = false;
    const uint64_t max_filesize = fr->file_stat->file_hint->max_filesize;
    uint64_t size = 0;
    struct mv_list_head *pos;
    mv_list_for_each(pos, &fr->location.list) {
        const alloc_list_t *run = mv_list_entry(pos, alloc_list_t, list);
        if (run->data == 0)
            continue;
        for (uint64_t at = run->start; at + BLOCK - 1 <= run->end; at += BLOCK, size += BLOCK)
            if (!below_max_filesize(max_filesize, size, BLOCK))
                return open_stream(s, size) != NULL;
    }
    return open_stream(s, size) != NULL;
}

// Opens the deferred stream once the file has a check that reads it; false on failure.
bool copy_when_needed(search_loop &s) {
    const file_recovery_t *fr = s.file_recovery;
    if (s.copy_deferred && fr->file_stat != NULL &&
        (fr->file_check != NULL || fr->file_rename != NULL) && !open_deferred_stream(s)) {
        s.copy_failed = true;
        return false;
    }
    return true;
}

// Whether a header at offset belongs to a kept file's own structure.
bool member_header_at(const search_loop &s, const uint64_t offset) {
    return s.member_headers.count(offset) != 0;
}

// Forgets the member headers that the search cannot meet again: those behind the position
// and behind the start of the file in progress (the search may go back to that file's end,
// below).
void forget_member_headers(search_loop &s) {
    uint64_t behind = s.offset;
    if (s.file_recovery->file_stat != NULL && s.file_recovery->location.start < behind)
        behind = s.file_recovery->location.start;
    while (!s.member_headers.empty() && *s.member_headers.begin() < behind)
        s.member_headers.erase(s.member_headers.begin());
}

// A file just kept whose check cut it back gave the blocks past its end back to the search
// space.  They were examined while that file was in progress, when a header that starts a
// file only when none is in progress (a text) was refused: the search goes back to the
// first of them and examines them as if no file had been in progress.  Each such file
// starts past the start of the file before it, so the search still ends.  True when the
// position moved back.
bool back_to_cut_end(search_loop &s) {
    const uint64_t end = s.params->cut_end;
    s.params->cut_end = 0;
    if (end == 0 || end >= s.offset)
        return false;
    // The first range that ends at or past end: the ranges stand in ascending order, so it
    // follows the last one that ends before end, met from the list's end (near the
    // position) sooner than from its start.
    struct mv_list_head *from = s.list->list.next;
    for (struct mv_list_head *back = s.list->list.prev; back != &s.list->list; back = back->prev)
        if (mv_list_entry(back, alloc_data_t, list)->end < end) {
            from = back->next;
            break;
        }
    for (struct mv_list_head *pos = from; pos != &s.list->list; pos = pos->next) {
        alloc_data_t *r = mv_list_entry(pos, alloc_data_t, list);
        if (r->end < end)
            continue;
        const uint64_t at = r->start > end ? r->start : end;
        if (at >= s.offset)
            return false;
        s.current = r;
        s.offset = at;
        return true;
    }
    return false;
}

// Hands the file in progress over; rewound tells whether the search went back to the end
// of the file kept (back_to_cut_end).
pfstatus_t finish(search_loop &s, bool &rewound) {
    copy_when_needed(s);
    s.copy_deferred = false;
    const pfstatus_t res = file_finish2(s.file_recovery, s.params, s.options->paranoid, s.list);
    s.grown_stream = NULL;
    if (s.params->kept_end != 0)
        s.member_headers.insert(kept_member_headers().begin(), kept_member_headers().end());
    rewound = res != PFSTATUS_BAD && back_to_cut_end(s);
    return res;
}

void finish_file(search_loop &s, pfstatus_t &file_recovered) {
    bool rewound = false;
    file_recovered = finish(s, rewound);
    if (s.options->lowmem > 0 && s.current != s.list)
        forget(s.list, s.current);
}

void end_pass(search_loop &s) {
    cache_view_release(s.disk);
    unreadable_sectors_log(&s.unreadable, s.disk->sector_size);
    free(s.buffer_start);
    free(s.probe);
    free(s.file_recovery);
    free(s.file_recovery_new);
}

// Reads READ_SIZE bytes (less at the disk's end) at the position into the data area; the
// bytes not read are zeros, and the search goes on over them: only the sectors that fail
// are lost (disk_read_around_errors), each named in the log at the pass's end.
void fresh_read(search_loop &s) {
    if (s.options->verbose > 1)
        log_verbose("Reading sector %10llu/%llu\n",
                    (unsigned long long)((s.offset - s.partition->part_offset) / s.disk->sector_size),
                    (unsigned long long)((s.partition->part_size - 1) / s.disk->sector_size));
    // The size is worked out afresh: the search may have gone back from the disk's end.
    s.read_size = READ_SIZE;
    if (s.offset >= s.disk->disk_size)
        s.read_size = 0;
    else if (s.offset + s.read_size > s.disk->disk_size)
        s.read_size = (uint32_t)(s.disk->disk_size - s.offset);
    // A whole window that the cache reads and holds is searched where it lies; any other
    // is copied into the data area, around the sectors that fail.
    s.window = s.read_size == READ_SIZE ? cache_view(s.disk, READ_SIZE, s.offset) : NULL;
    if (s.window == NULL) {
        cache_view_release(s.disk);
        disk_read_around_errors(s.disk, s.data_area, s.read_size, s.offset, &s.unreadable);
        memset(s.data_area + s.read_size, 0, READ_SIZE - s.read_size);
        s.window = s.data_area;
    }
    s.data_offset = s.offset;
    // The zeros of unreadable sectors stand for them: the bytes are used where they lie.
    s.data_valid = s.read_size;
    s.buffer = s.window;
    s.buffer_olddata = s.buffer_start;
}

// The window copied into the data area, for a step that writes to it; the search goes on
// over the copy until the next fresh read.  Returns the position's block there.
unsigned char *copy_window(search_loop &s) {
    if (s.window != s.data_area) {
        const size_t at = (size_t)(s.buffer - s.window);
        const bool olddata_in_window = s.buffer_olddata != s.buffer_start;
        const size_t olddata_at = (size_t)(s.buffer_olddata - s.window);
        memcpy(s.data_area, s.window, READ_SIZE);
        cache_view_release(s.disk);
        s.window = s.data_area;
        s.buffer = s.data_area + at;
        if (olddata_in_window)
            s.buffer_olddata = s.data_area + olddata_at;
    }
    return s.data_area + (s.buffer - s.window);
}

// The previous block and the block at the position, one after the other, for a data check.
const unsigned char *block_pair(search_loop &s) {
    if (s.buffer_olddata + BLOCK == s.buffer)
        return s.buffer_olddata;
    memcpy(s.pair, s.buffer_olddata, BLOCK);
    memcpy(s.pair + BLOCK, s.buffer, BLOCK);
    return s.pair;
}

// After a file was handed over, the next block is examined as after a fresh read (the
// previous block reads as zeros).  When the bytes at the position and its look-ahead
// were delivered by the last read, they are used where they lie instead of being read
// again: the result is the same, without a 512 KiB read per found file.  The window is
// not written: the zeros are those of the previous-block area.
bool reposition(search_loop &s, const uint32_t check_len) {
    if (s.offset < s.data_offset || s.offset + check_len > s.data_offset + s.data_valid)
        return false;
    s.buffer = s.window + (s.offset - s.data_offset);
    memset(s.buffer_start, 0, BLOCK);
    s.buffer_olddata = s.buffer_start;
    return true;
}

} // namespace

pstatus_t quarnelo_aux(struct qu_param *params, struct qu_options *options,
                       alloc_data_t *list_search_space) {
    search_loop s;
    s.params = params;
    s.options = options;
    s.list = list_search_space;
    s.disk = params->disk;
    s.partition = params->partition;
    s.session = global_vaz_velto_session;
    const uint32_t ss = s.disk->sector_size != 0 ? s.disk->sector_size : 512;
    const uint64_t cylinder = (uint64_t)s.disk->geom.heads_per_cylinder *
                              s.disk->geom.sectors_per_head * ss;
    s.search_location_max = s.disk->disk_real_size;
    if (cylinder > 0) {
        const uint64_t rounded = (s.disk->disk_size / cylinder + 1) * cylinder;
        if (rounded > s.search_location_max)
            s.search_location_max = rounded;
    }
    s.probe = partition_new(s.disk->arch);
    s.result = NULL;
    if (s.session != NULL && s.session->result_type == VELTO_RESULT_QUARNELO)
        s.result = static_cast<velto_quarnelo_result_t *>(s.session->result);
    s.file_recovery = static_cast<file_recovery_t *>(MALLOC(sizeof(file_recovery_t)));
    s.file_recovery_new = static_cast<file_recovery_t *>(MALLOC(sizeof(file_recovery_t)));
    reset_file_recovery(s.file_recovery);
    s.file_recovery->blocksize = BLOCK;
    reset_file_recovery(s.file_recovery_new);
    s.buffer_start = static_cast<unsigned char *>(MALLOC(BLOCK + READ_SIZE));
    s.data_area = s.buffer_start + BLOCK;
    s.window = s.data_area;
    s.read_size = READ_SIZE;
    s.data_offset = 0;
    s.data_valid = 0;
    s.copy_deferred = false;
    s.copy_failed = false;
    s.grown_stream = NULL;
    s.grown_length = 0;
    s.previous_time = time(NULL);
    s.next_checkpoint = s.previous_time + 300;
    s.current = mv_list_empty(&s.list->list)
                    ? s.list
                    : mv_list_entry(s.list->list.next, alloc_data_t, list);
    s.offset = s.current != s.list ? set_search_start(params, &s.current, s.list) : 0;
    if (options->verbose > 0)
        info_list_search_space(s.list, s.current, ss, 0, options->verbose);
    if (s.current != s.list)
        fresh_read(s);
    else {
        s.buffer = s.window;
        s.buffer_olddata = s.buffer_start;
    }
    header_ignored(NULL);

    file_recovery_t *const fr = s.file_recovery;
    file_recovery_t *const frn = s.file_recovery_new;
    pstatus_t ind_stop = PSTATUS_OK;
    pfstatus_t file_recovered = PFSTATUS_BAD;
    while (s.current != s.list) {
        const uint64_t old_offset = s.offset;
        frn->blocksize = params->blocksize;
        const uint32_t check_len = params->blocksize > CHECK_MIN ? params->blocksize : CHECK_MIN;
        data_check_t res = DC_SCAN;
        if (!copy_when_needed(s))
            ind_stop = PSTATUS_EACCES;
        // Lookup.
        frn->file_stat = NULL;
        frn->location.start = s.offset;
        // A member header of a kept file (a ZIP's entry on a block boundary) is no header.
        bool member = false;
        if (!s.member_headers.empty()) {
            forget_member_headers(s);
            member = member_header_at(s, s.offset);
        }
        file_check_t *hit = member ? NULL : header_check_lookup(s.buffer, check_len, 0, fr, frn);
        bool adopt = false;
        if (hit != NULL) {
            frn->file_stat = hit->file_stat;
            adopt = hit->file_stat != NULL && hit->file_stat->file_hint != NULL;
        }
        if (!adopt) {
            file_recovered = PFSTATUS_BAD;
            ind_stop = PSTATUS_OK;
        } else {
            frn->location.start = old_offset;
            bool rewound = false;
            if (fr->file_stat != NULL) {
                if (options->verbose > 1)
                    log_trace("A known header has been found, recovery of the previous file is "
                              "finished\n");
                file_recovered = finish(s, rewound);
            } else {
                file_recovered = PFSTATUS_BAD;
            }
            if (rewound || file_recovered == PFSTATUS_OK_TRUNCATED ||
                (file_recovered != PFSTATUS_BAD && member_header_at(s, old_offset))) {
                // The search went back to the end of the file just kept, or this header
                // turned out to be a member of the archive just kept (whose second chance
                // found its end past it): look at the position again after a fresh read.
                // Any other header the kept file runs over still starts a file.
                reset_file_recovery(frn);
                ind_stop = PSTATUS_OK;
            } else {
                memcpy(fr, frn, sizeof(file_recovery_t));
                INIT_MV_LIST_HEAD(&fr->location.list);
                if (options->verbose > 1) {
                    log_info("%s header found at sector %lu\n",
                             fr->extension != NULL ? fr->extension
                                                   : fr->file_stat->file_hint->extension,
                             (unsigned long)((fr->location.start - s.partition->part_offset) / ss));
                    log_info("file_recovery->location.start=%lu\n",
                             (unsigned long)(fr->location.start / ss));
                }
                set_filename(fr, params);
                ind_stop = s.copy_failed ? PSTATUS_EACCES : PSTATUS_OK;
                s.copy_deferred = false;
                if (fr->file_stat->file_hint->recover == 1 && fr->file_check == NULL &&
                    fr->file_rename == NULL) {
                    s.copy_deferred = true;
                } else if (fr->file_stat->file_hint->recover == 1) {
                    if (open_stream(s, 0) == NULL) {
                        ind_stop = PSTATUS_EACCES;
                        params->offset = old_offset;
                    }
                }
            }
        }
        // Data of the file being carved.
        if (fr->file_stat != NULL) {
            bool finish = false;
            bool taken = false;
            if ((params->status == STATUS_EXT2_ON ||
                 params->status == STATUS_EXT2_ON_SAVE_EVERYTHING) &&
                fr->file_size >= 6144 && is_ext2_indirect(s.buffer)) {
                file_block_append(fr, s.list, &s.current, &s.offset, BLOCK, 0);
                if (options->verbose > 1)
                    log_verbose("Skipping sector %10lu/%lu\n",
                                (unsigned long)((s.offset - s.partition->part_offset) / ss),
                                (unsigned long)((s.partition->part_size - 1) / ss));
                unsigned char *block = copy_window(s);
                memcpy(block, s.buffer_olddata, BLOCK);
                res = DC_CONTINUE;
                taken = true;
            } else {
                const uint64_t max_filesize = fr->file_stat->file_hint->max_filesize;
                // The stream reaches over the block about to be taken.
                if (fr->handle != NULL && below_max_filesize(max_filesize, fr->file_size, BLOCK)) {
                    if (s.grown_stream != fr->handle) {
                        s.grown_stream = fr->handle;
                        s.grown_length = found_stream_length(fr->handle);
                    }
                    s.grown_length += BLOCK;
                    found_stream_set_length(fr->handle, s.grown_length);
                }
                if (ind_stop != PSTATUS_OK) {
                    res = DC_SCAN;
                } else {
                    file_block_append(fr, s.list, &s.current, &s.offset, BLOCK, 1);
                    taken = true;
                    if (fr->data_check != NULL) {
                        res = fr->data_check(block_pair(s), 2 * BLOCK, fr);
                        fr->file_size += BLOCK;
                        if (res == DC_SCAN)
                            res = DC_CONTINUE;
                        if (res == DC_STOP) {
                            if (options->verbose > 1)
                                log_trace("EOF found\n");
                            finish = true;
                        } else if (res == DC_ERROR) {
                            fr->file_size = 0;
                            finish = true;
                        }
                    } else {
                        fr->file_size += BLOCK;
                        res = DC_CONTINUE;
                    }
                }
            }
            (void)taken;
            if (!finish) {
                const uint64_t max_filesize = fr->file_stat->file_hint->max_filesize;
                if (at_max_filesize(max_filesize, fr->file_size)) {
                    log_verbose("File should not be bigger than %llu, stopped adding data\n",
                                (unsigned long long)max_filesize);
                    res = DC_STOP;
                    finish = true;
                } else if (fr->file_size + BLOCK > 0x7FFFFFFEull && is_fat(s.partition)) {
                    log_verbose("File should not be bigger than %llu, stopped adding data\n",
                                (unsigned long long)max_filesize);
                    res = DC_STOP;
                    finish = true;
                }
            }
            if (finish)
                finish_file(s, file_recovered);
        }
        // Lost partitions.
        s.probe->part_offset = old_offset;
        s.probe->part_size = 0;
        if (probes_may_match(s.buffer)) {
            if (search_type_0(s.buffer, s.disk, s.probe, 0, 0) > 0 ||
                search_type_2(s.buffer, s.disk, s.probe, 0, 0) > 0) {
                s.probe->status = STATUS_DELETED;
                log_partition(s.disk, s.probe);
                aff_part_buffer(0, s.disk, s.probe);
                if (s.result != NULL && s.disk->arch != NULL && s.disk->arch->is_part_known != NULL &&
                    s.disk->arch->is_part_known(s.probe) && s.probe->part_size > 0x40000000ull &&
                    s.probe->part_offset >= 512 &&
                    s.probe->part_offset + s.probe->part_size - 1 <= s.search_location_max) {
                    partition_t *copy = partition_new(s.disk->arch);
                    dup_partition_t(copy, s.probe);
                    int insert_error = 0;
                    s.result->list_lost_partitions =
                        insert_new_partition(s.result->list_lost_partitions, copy, 0, &insert_error);
                    if (insert_error > 0)
                        free(copy);
                }
            }
            partition_reset(s.probe, s.disk->arch);
        }
        if (s.copy_failed)
            ind_stop = PSTATUS_EACCES;
        if (ind_stop != PSTATUS_OK) {
            log_info("Quarnelo has been stopped\n");
            file_recovery_aborted(fr, params, s.list);
            end_pass(s);
            return ind_stop;
        }
        // Next position.
        if (res == DC_SCAN && file_recovered == PFSTATUS_BAD) {
            if (s.current == s.list) {
                finish_file(s, file_recovered);
            } else if (s.current->end < s.offset + BLOCK) {
                struct mv_list_head *next = s.current->list.next;
                if (next == &s.list->list) {
                    s.current = s.list;
                    finish_file(s, file_recovered);
                } else {
                    s.current = mv_list_entry(next, alloc_data_t, list);
                    s.offset = s.current->start;
                }
            } else {
                s.offset += BLOCK;
            }
        } else if (s.current == s.list) {
            finish_file(s, file_recovered);
        }
        if (s.current == s.list)
            break;
        bool read_now;
        if (s.copy_failed) {
            log_info("Quarnelo has been stopped\n");
            file_recovery_aborted(fr, params, s.list);
            end_pass(s);
            return PSTATUS_EACCES;
        }
        if (file_recovered != PFSTATUS_BAD) {
            memset(s.buffer_start, 0, BLOCK);
            read_now = !reposition(s, check_len);
        } else {
            s.buffer_olddata = s.buffer;
            if (s.offset == old_offset + BLOCK &&
                s.buffer + BLOCK + check_len <= s.window + READ_SIZE) {
                s.buffer += BLOCK;
                read_now = false;
            } else {
                memcpy(s.buffer_start, s.buffer, BLOCK);
                read_now = true;
            }
        }
        if (!read_now)
            continue;
        fresh_read(s);
        // The progress and the files found so far at each read: two stores, where a search of
        // a small disk may end within the second that the rest waits for.
        const uint64_t part_sectors = s.partition->part_size / ss;
        const uint64_t at = (s.offset - s.partition->part_offset) / ss;
        velto_session_set_progress(s.session, part_sectors > 0 ? (double)at / (double)part_sectors : 0.0);
        velto_session_set_result_num(s.session, params->file_nbr);
        const time_t now = time(NULL);
        if (now > s.previous_time) {
            const int stop = check_velto_session_flags(s.session, VELTO_SESSION_FLAG_STOP);
            params->offset = s.offset;
            if (now >= s.next_checkpoint) {
                session_save(s.list, params, options);
                const time_t after = time(NULL);
                s.next_checkpoint = after + (after - now > 30 ? 900 : 300);
            }
            if (stop) {
                log_info("Quarnelo has been stopped\n");
                file_recovery_aborted(fr, params, s.list);
                end_pass(s);
                return PSTATUS_STOP;
            }
            s.previous_time = now;
        }
    }
    end_pass(s);
    velto_session_set_result_num(s.session, params->file_nbr);
    velto_session_set_progress(s.session, 1.0);
    log_info("Quarnelo has been stopped\n");
    return PSTATUS_OK;
}

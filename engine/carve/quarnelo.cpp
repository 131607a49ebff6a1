// quarnelo.cpp - the search space, the block lists of carved files, the hand-over of
// finished files and the small helpers of the search driver.
#include "carve/quarnelo.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "carve/dfxml.h"
#include "carve/file_found.h"
#include "carve/velto_quarnelo.h"
#include "core/log.h"
#include "winapi.h"

// Keeps the bytes still to be searched as an ordered list of disjoint ranges with inclusive ends,
// and each carved file's blocks as a list of runs. file_block_append moves blocks from the first
// list to the second. When a file ends, file_finish2 or file_finish_bf has file_finish_aux settle
// its size, then the surplus blocks go back to the search space, or all of them with a header mark
// if the file is rejected. A range's file_stat is that mark: it says a file header stands at the
// range's start. The counters, member lists and recopy buffer are unlocked globals, so one file is
// finished at a time.
uint64_t free_list_allocation_end = 0;

namespace {

// The list head is an alloc_data_t too but stands for no bytes, so callers compare pos with the
// head before they trust start and end.
alloc_data_t *range_of(struct mv_list_head *pos) {
    return mv_list_entry(pos, alloc_data_t, list);
}

alloc_list_t *run_of(struct mv_list_head *pos) {
    return mv_list_entry(pos, alloc_list_t, list);
}

// The new range is in no list yet; the caller must link it at its place in the ascending order.
alloc_data_t *new_range(const uint64_t start, const uint64_t end, file_stat_t *file_stat,
                        const unsigned int data) {
    alloc_data_t *r = static_cast<alloc_data_t *>(MALLOC(sizeof(alloc_data_t)));
    r->start = start;
    r->end = end;
    r->file_stat = file_stat;
    r->data = data;
    return r;
}

// Unlinks before freeing, so a loop that calls this must have saved the neighbour it goes on to.
void free_range(alloc_data_t *r) {
    mv_list_del(&r->list);
    free(r);
}

// Gives the bytes s..e back to the search space: the first neighbour that touches them
// (an unmarked range right after, or a range right before) grows; else a new range goes
// before the first range after them, or at the end.  Two neighbours are never joined.
// The ranges stand in ascending order, so none that ends more than a byte before s can
// be the one: the walk starts after the last of those, found from the end, where the
// search gives bytes back (a file cut short just behind its position), rather than from
// the first range of the disk.
void give_back(alloc_data_t *list, const uint64_t s, const uint64_t e) {
    // With unmarked ranges 0-99 and 200-299, giving back 100-199 grows the first to 0-199, since
    // the lower neighbour is met first. The two ranges then touch but stay separate entries.
    struct mv_list_head *from = list->list.next;
    if (s > 1)
        for (struct mv_list_head *back = list->list.prev; back != &list->list; back = back->prev)
            if (range_of(back)->end < s - 1) {
                // This may be the list head when even the last range ends well before s; the walk
                // below then does nothing and the new range is appended.
                from = back->next;
                break;
            }
    for (struct mv_list_head *pos = from; pos != &list->list; pos = pos->next) {
        alloc_data_t *r = range_of(pos);
        // The UINT64_MAX test keeps e + 1 from wrapping to 0 and matching a range at the disk's
        // start. A marked range must not grow downwards, because its mark belongs to the exact
        // byte where it starts.
        if (e != UINT64_MAX && r->start == e + 1 && r->file_stat == NULL) {
            r->start = s;
            return;
        }
        if (s != 0 && r->end == s - 1) {
            r->end = e;
            return;
        }
        // The first range wholly after e is the insertion point that keeps the list ascending.
        if (e < r->start) {
            alloc_data_t *n = new_range(s, e, NULL, 1);
            __mv_list_add(&n->list, pos->prev, pos);
            return;
        }
    }
    alloc_data_t *n = new_range(s, e, NULL, 1);
    mv_list_add_tail(&n->list, &list->list);
}

// Per-extension counters of the final names, for the life of the process.
struct file_type_counter {
    // The pointer is stored, not a copy of the text, so the string has to live as long as the
    // table does.
    const char *extension;
    unsigned int file_num;
};
// A function-local static is built on first use, so the table exists whenever the first file is
// numbered.
std::vector<file_type_counter> &file_type_list() {
    static std::vector<file_type_counter> list;
    return list;
}

// Extensions are matched by content and a null one counts as the empty string. The first file of
// an extension gets 1, the next 2, and so on; calling this uses the number up.
unsigned int next_file_number(const char *extension) {
    const char *ext = extension != NULL ? extension : "";
    for (file_type_counter &c : file_type_list())
        if (strcmp(c.extension, ext) == 0)
            return ++c.file_num;
    file_type_list().push_back({ext, 1});
    return 1;
}

// The buffer of the second chance of archives and documents, kept once made.
unsigned char *recopy_buffer = NULL;
// A full recopy of RECOPY_LIMIT bytes takes exactly 60 chunks of this size.
const uint64_t RECOPY_CHUNK = 524288;
const uint64_t RECOPY_LIMIT = 31457280; // 30 MiB

// In these passes file_finish_aux skips the file check, and set_filename uses the letter b in
// place of f.
bool is_save_everything(const quarnelo_status_t status) {
    return status == STATUS_EXT2_ON_SAVE_EVERYTHING || status == STATUS_EXT2_OFF_SAVE_EVERYTHING;
}

// Goes by the extension of the format's hint, not by file_recovery->extension, which is a field of
// its own. The caller must have checked that file_stat and file_hint are set.
bool second_chance_format(const file_recovery_t *file_recovery) {
    const char *ext = file_recovery->file_stat->file_hint->extension;
    if (ext == NULL)
        return false;
    return strcmp(ext, "rar") == 0 || strcmp(ext, "7z") == 0 || strcmp(ext, "pdf") == 0 ||
           strcmp(ext, "zip") == 0;
}

// The bytes a file's data runs hold, and where its last one ends (exclusive; the file's
// start without runs): what a reader of its block list reads before it goes on past them.
struct data_runs_extent {
    uint64_t bytes;
    uint64_t after;
};
// Runs of 1000-1999 (data), 2000-2999 (not data) and 3000-3499 (data) give bytes 1500 and after
// 3500. A trailing run that is not data leaves after at the end of the last data run.
data_runs_extent data_runs_of(file_recovery_t *file_recovery) {
    data_runs_extent e = {0, file_recovery->location.start};
    struct mv_list_head *pos;
    mv_list_for_each(pos, &file_recovery->location.list) {
        const alloc_list_t *run = mv_list_entry(pos, alloc_list_t, list);
        // Runs with data 0 occupy disk blocks but add nothing to the file's content; a run whose
        // start is past its end is empty.
        if (run->data == 0 || run->start > run->end)
            continue;
        e.bytes += run->end - run->start + 1;
        e.after = run->end + 1;
    }
    return e;
}

// Where the last run of a file's block list ends on the disk (exclusive; the file's start
// without runs).
uint64_t blocks_end(file_recovery_t *file_recovery) {
    if (mv_list_empty(&file_recovery->location.list))
        return file_recovery->location.start;
    return run_of(file_recovery->location.list.prev)->end + 1;
}

// The bytes a recopy can read for the file: its data runs, then on past its last run to
// the disk's end.
uint64_t recopy_available(file_recovery_t *file_recovery, const disk_t *disk) {
    uint64_t end = UINT64_MAX;
    if (disk->disk_size > 0)
        end = disk->disk_size;
    if (disk->disk_real_size > 0 && disk->disk_real_size < end)
        end = disk->disk_real_size;
    if (end == UINT64_MAX)
        return UINT64_MAX;
    const data_runs_extent runs = data_runs_of(file_recovery);
    // The test keeps the unsigned subtraction from wrapping when the runs reach or pass the disk's
    // end.
    return runs.bytes + (end > runs.after ? end - runs.after : 0);
}

// Gives the file's stream its first limit bytes from the disk, read by its block list as
// the search took it (and on past its last run).  A stream of another kind is refilled in
// chunks of RECOPY_CHUNK, the last one shorter when limit is no multiple of it; false when
// a seek, read or write failed (each logged).
bool recopy_from_disk(file_recovery_t *file_recovery, struct qu_param *params,
                      const uint64_t limit) {
    // A file that the search reads back from the disk already holds those bytes: it only
    // reaches further.
    if (found_stream_is(file_recovery->handle)) {
        // The length is only ever raised here, so a stream that already reaches past limit keeps
        // its reach.
        if (found_stream_length(file_recovery->handle) < limit)
            found_stream_set_length(file_recovery->handle, limit);
        // Leaves the position at limit, the same place where the chunked copy below ends.
        return my_fseek(file_recovery->handle, (int64_t)limit, SEEK_SET) >= 0;
    }
    if (recopy_buffer == NULL)
        recopy_buffer = static_cast<unsigned char *>(MALLOC(RECOPY_CHUNK + 512));
    // The copy replaces the stream's content from its first byte, so the stream is rewound before
    // the first chunk is written.
    if (my_fseek(file_recovery->handle, 0, SEEK_SET) < 0) {
        log_info("my_fseek(file_recovery->handle is failed)\n");
        return false;
    }
    file_location_reader_t reader;
    file_location_reader_init(&reader, &file_recovery->location, limit);
    uint64_t done = 0;
    for (uint64_t i = 0; done < limit; i++) {
        // A limit of 1000000 gives one chunk of 524288 bytes and a last one of 475712.
        const uint32_t want = (uint32_t)(limit - done < RECOPY_CHUNK ? limit - done : RECOPY_CHUNK);
        // A short read counts as a failure, so a partly filled buffer never reaches the stream.
        if (file_location_read(&reader, params->disk, recopy_buffer, want) != want) {
            log_info("params->disk->pread(file_recovery->handle is failed i is %d\n", (int)i);
            return false;
        }
        // The chunk is written as one item of want bytes, so a return of 1 means that all of it
        // was accepted.
        if (fwrite(recopy_buffer, want, 1, file_recovery->handle) != 1) {
            log_info("fwrite(file_recovery->handle is failed %s\n", strerror(errno));
            return false;
        }
        done += want;
    }
    return true;
}

// A file kept with more bytes than its data runs hold (the recopy read on past its last
// run) gets a run for the rest, so that its block list, its report and the search see the
// blocks it takes; params->kept_end is then the end of that run.
void extend_past_runs(file_recovery_t *file_recovery, struct qu_param *params) {
    const data_runs_extent runs = data_runs_of(file_recovery);
    const uint64_t after = runs.after;
    if (file_recovery->file_size <= runs.bytes)
        return;
    const uint64_t bs = params->blocksize != 0 ? params->blocksize : 512;
    const uint64_t extra = file_recovery->file_size - runs.bytes;
    // The rest is rounded up to whole blocks. With 512-byte blocks, a data run 8192-12287 and a
    // file size of 5000, extra is 904, two blocks are needed, end is 13312 and the run becomes
    // 8192-13311.
    uint64_t end = after + (extra + bs - 1) / bs * bs; // exclusive
    const disk_t *disk = params->disk;
    // The cut at the disk's end may leave the last block incomplete.
    if (disk->disk_size > 0 && end > disk->disk_size)
        end = disk->disk_size;
    if (end <= after)
        return;
    alloc_list_t *head = &file_recovery->location;
    alloc_list_t *last = mv_list_empty(&head->list) ? NULL : run_of(head->list.prev);
    // A data run that ends right at after is lengthened, so that adjoining data stays one run;
    // otherwise a run of its own is appended.
    if (last != NULL && last->data == 1 && last->end + 1 == after) {
        last->end = end - 1;
    } else {
        alloc_list_t *n = static_cast<alloc_list_t *>(MALLOC(sizeof(alloc_list_t)));
        n->start = after;
        n->end = end - 1;
        n->data = 1;
        mv_list_add_tail(&n->list, &head->list);
    }
    params->kept_end = end;
}

// The member headers reported by the file check that runs now (checking names its file),
// and those of the last file kept past its blocks, on the disk.
const file_recovery_t *checking = NULL;
std::vector<uint64_t> checked_members;
std::vector<uint64_t> kept_members;

// Runs the file's check, collecting the member headers it vouches for.
void run_file_check(file_recovery_t *file_recovery) {
    checked_members.clear();
    checking = file_recovery;
    file_recovery->file_check(file_recovery);
    checking = NULL;
}

// The disk offsets of the member headers of a kept file, read through its block list (which
// reaches its size), in increasing order.
void place_member_headers(file_recovery_t *file_recovery) {
    kept_members.clear();
    // The walk over the runs moves k forward only, so the offsets have to be ascending.
    std::sort(checked_members.begin(), checked_members.end());
    size_t k = 0;
    uint64_t before = 0; // file bytes in the runs before the current one
    struct mv_list_head *pos;
    mv_list_for_each(pos, &file_recovery->location.list) {
        const alloc_list_t *run = run_of(pos);
        if (run->data == 0 || run->start > run->end)
            continue;
        const uint64_t length = run->end - run->start + 1;
        // Headers at or past the file's size are skipped, and so are those past the last data run,
        // since no run gives them a place.
        for (; k < checked_members.size() && checked_members[k] < before + length; k++)
            if (checked_members[k] >= before && checked_members[k] < file_recovery->file_size)
                kept_members.push_back(run->start + (checked_members[k] - before));
        before += length;
    }
    // Sorted again because the runs follow the file's order, which need not be ascending on the
    // disk.
    std::sort(kept_members.begin(), kept_members.end());
    checked_members.clear();
}

// Clearing the handle makes a second call harmless and tells later code that there is no stream
// left to finish.
void close_copy(file_recovery_t *file_recovery) {
    // The stream holds no file of its own, and an unnamed temporary copy goes when closed.
    // Nothing is ever removed by the recorded name, which names no file the search made.
    if (file_recovery->handle != NULL) {
        fclose(file_recovery->handle);
        file_recovery->handle = NULL;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Search space
// ---------------------------------------------------------------------------------------

alloc_data_t *init_search_space(alloc_data_t *list_search_space, const disk_t *disk,
                                const partition_t *partition) {
    // Ends are inclusive throughout, hence the minus one; the two tests below clip the range to
    // the smaller of the known disk sizes.
    uint64_t end = partition->part_offset + partition->part_size - 1;
    if (disk->disk_size > 0 && end > disk->disk_size - 1)
        end = disk->disk_size - 1;
    if (disk->disk_real_size > 0 && end > disk->disk_real_size - 1)
        end = disk->disk_real_size - 1;
    alloc_data_t *r = new_range(partition->part_offset, end, NULL, 1);
    mv_list_add_tail(&r->list, &list_search_space->list);
    return r;
}

// Removing 2000-2999 from a range 0-9999 leaves 0-1999 and a new range 3000-9999. An interval may
// span several ranges, and bytes that no range holds are passed over.
void del_search_space(alloc_data_t *list_search_space, const uint64_t start, const uint64_t end) {
    if (end < start)
        return;
    // Ranges are disjoint and ordered: walk back from the last one until the ranges lie
    // wholly before start (a removal in increasing order finds its range at once).
    struct mv_list_head *pos = list_search_space->list.prev;
    while (pos != &list_search_space->list) {
        alloc_data_t *r = range_of(pos);
        // Saved now because the range may be freed below.
        struct mv_list_head *prev = pos->prev;
        if (r->end < start)
            break;
        if (r->start <= end) {
            if (start <= r->start && end >= r->end) {
                free_range(r);
            } else if (start <= r->start) {
                r->start = end + 1;
                // The start has moved off the header the mark stood for, so the mark goes.
                r->file_stat = NULL;
            } else if (end >= r->end) {
                r->end = start - 1;
            } else {
                // The lower part keeps its start and therefore its mark; the upper part begins in
                // the middle of the data and gets none.
                alloc_data_t *n = new_range(end + 1, r->end, NULL, 1);
                r->end = start - 1;
                __mv_list_add(&n->list, &r->list, r->list.next);
            }
        }
        pos = prev;
    }
}

// Empties the list but leaves the head usable, so new ranges can be added afterwards.
void free_list_search_space(alloc_data_t *list_search_space) {
    struct mv_list_head *pos, *n;
    mv_list_for_each_safe(pos, n, &list_search_space->list) free_range(range_of(pos));
}

void free_search_space(alloc_data_t *list_search_space) {
    free_list_search_space(list_search_space);
}

// Frees old ranges behind the current one but keeps the current range and the 10000 before it.
// With 10050 ranges before it, the 50 lowest go. When the current range is the head itself,
// nothing is freed.
void forget(alloc_data_t *list_search_space, alloc_data_t *current_search_space) {
    struct mv_list_head *pos = &current_search_space->list;
    unsigned int kept = 0;
    while (pos != &list_search_space->list && kept < 10001) {
        pos = pos->prev;
        kept++;
    }
    // pos is the first range to free (or the head).
    while (pos != &list_search_space->list) {
        struct mv_list_head *prev = pos->prev;
        free_range(range_of(pos));
        pos = prev;
    }
}

// Looks for a header mark behind the current range, through at most three ranges. On -1 neither
// the current range nor the offset has been changed.
int get_prev_file_header(alloc_data_t *list_search_space, alloc_data_t **current_search_space,
                         uint64_t *offset) {
    uint64_t size = 0;
    struct mv_list_head *pos = &(*current_search_space)->list;
    // The size test comes before each step, so one very large unmarked range can still be passed,
    // but the search stops right after it once 200 MiB are behind.
    for (int i = 0; i < 3 && size < 209715200; i++) {
        pos = pos->prev;
        if (pos == &list_search_space->list)
            return -1;
        alloc_data_t *r = range_of(pos);
        if (r->file_stat != NULL) {
            *current_search_space = r;
            *offset = r->start;
            return 0;
        }
        size += r->end - r->start + 1;
    }
    return -1;
}

// Without a range that holds the offset the first range is returned, and with an empty list the
// head itself, so callers cannot take it that the result contains the offset.
static alloc_data_t *range_holding(alloc_data_t *list, const uint64_t offset) {
    struct mv_list_head *pos;
    mv_list_for_each(pos, &list->list) {
        alloc_data_t *r = range_of(pos);
        if (r->start <= offset && offset <= r->end)
            return r;
    }
    return mv_list_empty(&list->list) ? list : range_of(list->list.next);
}

uint64_t set_search_start(struct qu_param *params, alloc_data_t **current_search_space,
                          alloc_data_t *list_search_space) {
    // An offset left in params, as by file_recovery_aborted, comes before a sector number in the
    // command, and that comes before the start of the current range.
    if (params->offset != QU_OFFSET_UNSET) {
        *current_search_space = range_holding(list_search_space, params->offset);
        return params->offset;
    }
    if (params->cmd_run != NULL) {
        // A command that begins ",2048" on a disk with 512-byte sectors starts the search at byte
        // 1048576.
        char *p = params->cmd_run;
        while (*p == ',')
            p++;
        // Leading commas are skipped just to look for a digit; when none follows, the command text
        // stays as it was.
        if (*p >= '0' && *p <= '9') {
            uint64_t sector = 0;
            while (*p >= '0' && *p <= '9')
                sector = sector * 10 + (uint64_t)(*p++ - '0');
            // The number is consumed in place so that the next reader of cmd_run meets what
            // follows it. The text must be writable; memmove is needed because source and target
            // overlap, and the + 1 carries the terminator along.
            memmove(params->cmd_run, p, strlen(p) + 1);
            const uint64_t where = sector * params->disk->sector_size;
            *current_search_space = range_holding(list_search_space, where);
            return where;
        }
    }
    return (*current_search_space)->start;
}

// More than a report: it also raises not_recovered of each marked range's format. A repeated call
// counts the same headers again unless update_stats has recounted them in between.
void info_list_search_space(const alloc_data_t *list_search_space,
                            const alloc_data_t *current_search_space,
                            const unsigned int sector_size, const int keep_corrupted_file,
                            const int verbose) {
    const unsigned int ss = sector_size != 0 ? sector_size : 512;
    uint64_t sectors = 0;
    unsigned long headers = 0;
    struct mv_list_head *pos;
    mv_list_for_each(pos, const_cast<struct mv_list_head *>(&list_search_space->list)) {
        const alloc_data_t *r = mv_list_entry(pos, alloc_data_t, list);
        if (r->file_stat != NULL) {
            r->file_stat->not_recovered++;
            headers++;
        }
        // Ends are inclusive, so adding ss rather than ss - 1 rounds up: with 512-byte sectors
        // 0-511 gives 1 and 0-512 gives 2.
        sectors += (r->end - r->start + ss) / ss;
        if (verbose > 0) {
            if (r == current_search_space)
                log_info("* ");
            log_info("%lu-%lu: %s\n", (unsigned long)(r->start / ss), (unsigned long)(r->end / ss),
                     r->file_stat != NULL && r->file_stat->file_hint != NULL &&
                             r->file_stat->file_hint->extension != NULL
                         ? r->file_stat->file_hint->extension
                         : "(null)");
        }
    }
    log_info("%llu sectors contain unknown data, %lu invalid files found %s.\n",
             (unsigned long long)sectors, headers,
             keep_corrupted_file > 0 ? "but saved" : "and rejected");
}

// Finds the largest power of two, from 65536 down, at which all marked starts have the same
// remainder. With a first range at 0, headers at 4096, 12288 and 20480 and a default of 512, the
// size falls to 32768, 16384 and 8192, and the result is 8192 with offset 4096.
unsigned int find_blocksize(const alloc_data_t *list_search_space,
                            const unsigned int default_blocksize, uint64_t *offset) {
    if (mv_list_empty(&list_search_space->list)) {
        *offset = 0;
        return default_blocksize;
    }
    // The remainder of the first range, marked or not, is just a first guess; the loop replaces it
    // as soon as a header disagrees.
    unsigned int blocksize = 65536;
    *offset = mv_list_entry(list_search_space->list.next, alloc_data_t, list)->start % blocksize;
    bool changed;
    // A later header may change the size and the offset after earlier ones had agreed, so the list
    // is walked again until a whole pass changes nothing. It ends because the size only shrinks.
    do {
        changed = false;
        struct mv_list_head *pos;
        mv_list_for_each(pos, const_cast<struct mv_list_head *>(&list_search_space->list)) {
            const alloc_data_t *r = mv_list_entry(pos, alloc_data_t, list);
            if (r->file_stat == NULL)
                continue;
            // At the default size the halving stops even if the starts still differ, and the
            // offset then stays as it was last set.
            while (r->start % blocksize != *offset && blocksize > default_blocksize) {
                blocksize >>= 1;
                *offset = r->start % blocksize;
                changed = true;
            }
        }
    } while (changed);
    return blocksize;
}

// Brings all ranges onto block boundaries in three walks from the back, so that blocks can be
// taken whole afterwards. Ranges that hold no full block disappear.
void update_blocksize(const unsigned int blocksize, alloc_data_t *list_search_space,
                      const uint64_t offset) {
    if (blocksize == 0)
        return;
    // Boundaries lie at o, o + blocksize and so on; bytes before o belong to no block.
    const uint64_t o = offset % blocksize;
    log_info("blocksize=%u, offset=%u\n", blocksize, (unsigned int)o);
    if (mv_list_empty(&list_search_space->list))
        return;
    // 1. The last range reaches the end of its block.
    alloc_data_t *last = range_of(list_search_space->list.prev);
    if (last->end >= o) {
        // For blocksize 4096, o 512 and a last range that ends at 10000, the end moves up to
        // 12799. Without this the third step would cut the range back to 8703 and lose its last
        // partial block.
        const uint64_t block_end = ((last->end - o) / blocksize) * blocksize + o + blocksize - 1;
        if (block_end > last->end)
            last->end = block_end;
    } else {
        last->end = o - 1;
    }
    // 2. Starts on block boundaries: merge into a touching predecessor or move up.
    struct mv_list_head *pos = list_search_space->list.prev;
    while (pos != &list_search_space->list) {
        struct mv_list_head *prev = pos->prev;
        alloc_data_t *r = range_of(pos);
        const bool boundary = r->start >= o && (r->start - o) % blocksize == 0;
        if (!boundary) {
            // Joining comes first because it loses no bytes: the piece before the boundary goes on
            // belonging to the range that leads up to it. The joined range keeps the mark of its
            // predecessor alone.
            if (prev != &list_search_space->list && range_of(prev)->end + 1 == r->start) {
                range_of(prev)->end = r->end;
                free_range(r);
            } else {
                uint64_t next;
                if (r->start < o)
                    next = o;
                else
                    next = ((r->start - o) / blocksize + 1) * blocksize + o;
                r->start = next;
                // The mark stood for the old start, which is no longer part of the range.
                r->file_stat = NULL;
                if (!(r->start < r->end))
                    free_range(r);
            }
        }
        pos = prev;
    }
    // 3. Ends on the last byte of the last whole block.
    pos = list_search_space->list.prev;
    while (pos != &list_search_space->list) {
        struct mv_list_head *prev = pos->prev;
        alloc_data_t *r = range_of(pos);
        // Rounding works on the exclusive end: with o 0 and blocksize 4096 an end of 10000 becomes
        // 8191, since 8192 is the last boundary not past 10001.
        const uint64_t e1 = r->end + 1;
        if (e1 >= o) {
            const uint64_t boundary = ((e1 - o) / blocksize) * blocksize + o;
            // A boundary of 0 means that the range ends inside the very first block; the test
            // keeps boundary - 1 from wrapping to a huge end.
            if (boundary > 0)
                r->end = boundary - 1;
            else
                r->end = 0;
            if (boundary == 0 || !(r->start < r->end))
                free_range(r);
        } else {
            free_range(r);
        }
        pos = prev;
    }
}

// ---------------------------------------------------------------------------------------
// Block lists
// ---------------------------------------------------------------------------------------

void file_block_append(file_recovery_t *file_recovery, alloc_data_t *list_search_space,
                       alloc_data_t **current_search_space, uint64_t *offset,
                       const unsigned int blocksize, const unsigned int data) {
    // Both are fixed here because *offset moves on below while the block is still being cut out.
    const uint64_t start = *offset;
    const uint64_t end = start + blocksize - 1;
    // The search space first: a block that no range holds changes nothing.
    alloc_data_t *r = NULL;
    // The usual case in a forward search, which saves the walk over the list. The head must be
    // ruled out first, as its start and end describe no range.
    if (*current_search_space != list_search_space && (*current_search_space)->start <= start &&
        end <= (*current_search_space)->end)
        r = *current_search_space;
    else {
        struct mv_list_head *pos;
        mv_list_for_each(pos, &list_search_space->list) {
            alloc_data_t *c = range_of(pos);
            if (c->start <= start && end <= c->end) {
                r = c;
                break;
            }
        }
    }
    // The block list.
    alloc_list_t *head = &file_recovery->location;
    alloc_list_t *last = mv_list_empty(&head->list) ? NULL : run_of(head->list.prev);
    // Touching blocks of the same kind share a run: 4096-byte blocks at 8192 and 12288 give one
    // run 8192-16383. A change of data starts a new run even without a gap.
    if (last != NULL && last->end + 1 == start && last->data == data) {
        last->end = end;
    } else {
        alloc_list_t *n = static_cast<alloc_list_t *>(MALLOC(sizeof(alloc_list_t)));
        n->start = start;
        n->end = end;
        n->data = data;
        mv_list_add_tail(&n->list, &head->list);
    }
    if (r == NULL) {
        log_critical("file_block_remove_from_sp(list_search_space, alloc_data_t "
                     "**new_current_search_space, uint64_t *offset, const unsigned int "
                     "blocksize) failed\n");
        return;
    }
    // Taken before r can be freed.
    struct mv_list_head *next = r->list.next;
    if (start == r->start) {
        r->start += blocksize;
        // The block with the header now belongs to the file, so what is left of the range carries
        // no mark.
        r->file_stat = NULL;
        *offset += blocksize;
        // The range was exactly this block. The search goes on at the next range, or the current
        // range becomes the head, which callers read as the end of the search space.
        if (r->start > r->end) {
            free_range(r);
            *current_search_space =
                next == &list_search_space->list ? list_search_space : range_of(next);
            if (*current_search_space != list_search_space)
                *offset = (*current_search_space)->start;
        } else {
            *current_search_space = r;
        }
    } else if (end == r->end) {
        r->end -= blocksize;
        *current_search_space = next == &list_search_space->list ? list_search_space : range_of(next);
        if (*current_search_space != list_search_space)
            *offset = (*current_search_space)->start;
        else
            *offset += blocksize;
    } else {
        // Taking the block at 8192 out of 0-40959 with 4096-byte blocks leaves 0-8191 and
        // 12288-40959, and the search goes on in the second part at 12288.
        alloc_data_t *n = new_range(end + 1, r->end, NULL, r->data);
        r->end = start - 1;
        __mv_list_add(&n->list, &r->list, next);
        *current_search_space = n;
        *offset += blocksize;
    }
}

// Cuts the block list down to file_size and returns the surplus to the search space. The result is
// 1 when at least one whole run was dropped; shortening a run alone leaves it 0.
int file_block_truncate(file_recovery_t *file_recovery, alloc_data_t *list_search_space,
                        const unsigned int blocksize) {
    const unsigned int bs = blocksize != 0 ? blocksize : 512;
    int result = 0;
    uint64_t size = 0;
    struct mv_list_head *pos, *n;
    mv_list_for_each_safe(pos, n, &file_recovery->location.list) {
        alloc_list_t *run = run_of(pos);
        // Once the size is reached all later runs go, those that are not data as well.
        if (size >= file_recovery->file_size) {
            if (run->start <= run->end)
                give_back(list_search_space, run->start, run->end);
            mv_list_del(&run->list);
            free(run);
            result = 1;
        } else if (run->data == 0) {
            // Such a run lies between parts of the file and stays taken, but does not count
            // towards the size.
            continue;
        } else if (size + (run->end - run->start + 1) <= file_recovery->file_size) {
            size += run->end - run->start + 1;
        } else {
            // Rounded up to whole blocks, so that the file's partial last block is not searched
            // again. With bs 4096, a run 0-40959 and a size of 10000, three blocks stay (0-12287)
            // and 12288-40959 goes back.
            const uint64_t blocks = (file_recovery->file_size - size + bs - 1) / bs;
            uint64_t new_end = run->start + blocks * bs - 1;
            // A run shorter than the whole blocks keeps its own end: the file never had
            // the bytes beyond it.
            if (new_end > run->end)
                new_end = run->end;
            if (new_end < run->end)
                give_back(list_search_space, new_end + 1, run->end);
            run->end = new_end;
            size = file_recovery->file_size;
        }
    }
    return result;
}

// Undoes the carving of a rejected file: the blocks return to the search space and the block list
// is empty afterwards, although the parameter is const. The mark left at the file's start is what
// get_prev_file_header and find_blocksize look for later.
void file_block_truncate_zero(const file_recovery_t *file_recovery,
                              alloc_data_t *list_search_space) {
    const struct mv_list_head *head = &file_recovery->location.list;
    if (mv_list_empty(head))
        return;
    bool first = true;
    struct mv_list_head *pos, *n;
    mv_list_for_each_safe(pos, n, const_cast<struct mv_list_head *>(head)) {
        alloc_list_t *run = run_of(pos);
        // Runs of one byte or none are freed without being given back.
        if (run->start < run->end) {
            if (first) {
                // The first run goes back with the file's header mark.
                bool placed = false;
                struct mv_list_head *p;
                mv_list_for_each(p, &list_search_space->list) {
                    alloc_data_t *r = range_of(p);
                    // Here a range just before the run is not grown, unlike in give_back, because
                    // the mark must stand at the run's own start.
                    if (r->start == run->end + 1 && r->file_stat == NULL) {
                        r->start = run->start;
                        r->file_stat = file_recovery->file_stat;
                        placed = true;
                        break;
                    }
                    // The first range that starts later is the place to insert before in the
                    // ascending list.
                    if (r->start > run->start) {
                        alloc_data_t *m = new_range(run->start, run->end, file_recovery->file_stat, 1);
                        __mv_list_add(&m->list, p->prev, p);
                        placed = true;
                        break;
                    }
                }
                if (!placed) {
                    alloc_data_t *m = new_range(run->start, run->end, file_recovery->file_stat, 1);
                    mv_list_add_tail(&m->list, &list_search_space->list);
                }
            } else {
                give_back(list_search_space, run->start, run->end);
            }
        }
        first = false;
        mv_list_del(&run->list);
        free(run);
    }
}

// Frees the runs without giving their bytes back, so the blocks of a kept file stay out of the
// search.
void file_block_free(alloc_list_t *list_allocation) {
    struct mv_list_head *pos, *n;
    mv_list_for_each_safe(pos, n, &list_allocation->list) {
        alloc_list_t *run = run_of(pos);
        // After the loop this holds the inclusive end of the file's last run; an empty list leaves
        // the value of the file before.
        free_list_allocation_end = run->end;
        mv_list_del(&run->list);
        free(run);
    }
}

// Writes sector numbers counted from the disk's start, with runs that are not data in parentheses.
// A file without a name is not logged.
void file_block_log(const file_recovery_t *file_recovery, const unsigned int sector_size) {
    if (file_recovery->filename[0] == '\0')
        return;
    const unsigned int ss = sector_size != 0 ? sector_size : 512;
    log_info("%s\t", file_recovery->filename);
    struct mv_list_head *pos;
    mv_list_for_each(pos, const_cast<struct mv_list_head *>(&file_recovery->location.list)) {
        const alloc_list_t *run = mv_list_entry(pos, alloc_list_t, list);
        if (run->data > 0)
            log_info(" %lu-%lu", (unsigned long)(run->start / ss), (unsigned long)(run->end / ss));
        else
            log_info(" (%lu-%lu)", (unsigned long)(run->start / ss), (unsigned long)(run->end / ss));
    }
    log_info("\n");
}

// Ends a file early and lets the search go on right behind it, then brings the stream and the
// check state into line with the shorter file. buffer must hold two blocks.
void file_block_truncate_and_move(file_recovery_t *file_recovery,
                                  alloc_data_t *list_search_space,
                                  const unsigned int blocksize,
                                  alloc_data_t **current_search_space, uint64_t *offset,
                                  unsigned char *buffer) {
    file_block_truncate(file_recovery, list_search_space, blocksize);
    uint64_t last_end = 0;
    if (!mv_list_empty(&file_recovery->location.list))
        last_end = run_of(file_recovery->location.list.prev)->end;
    *current_search_space = list_search_space;
    struct mv_list_head *pos;
    mv_list_for_each(pos, &list_search_space->list) {
        alloc_data_t *r = range_of(pos);
        // Picks the first range past the file's last block. When there is none, the current range
        // stays the head and *offset is not changed.
        if (r->start > last_end) {
            *current_search_space = r;
            *offset = r->start;
            break;
        }
    }
    // Positions past the new end would refer to bytes the file no longer has.
    if (file_recovery->checkpoint_offset > file_recovery->file_size)
        file_recovery->checkpoint_offset = file_recovery->file_size;
    if (file_recovery->offset_error > file_recovery->file_size)
        file_recovery->offset_error = 0;
    file_recovery->calculated_file_size = 0;
    if (file_recovery->handle == NULL)
        return;
    // Without a running check there is no state to rebuild, so it is enough to put the stream at
    // the new end.
    if (file_recovery->data_check == NULL) {
        my_fseek(file_recovery->handle, (int64_t)file_recovery->file_size, SEEK_SET);
        return;
    }
    const unsigned int bs = blocksize != 0 ? blocksize : 512;
    const uint64_t target = file_recovery->file_size;
    // The check is replayed from the start with file_size as the count of bytes before the block
    // at hand, so it has to begin at 0 and grow after each call.
    file_recovery->file_size = 0;
    if (my_fseek(file_recovery->handle, 0, SEEK_SET) < 0)
        return;
    // The first half of the buffer is the block before the current one; the first block has none,
    // so zeros stand in.
    memset(buffer, 0, bs);
    while (file_recovery->file_size < target) {
        // Whole blocks are read, and an incomplete last one ends the replay.
        if (fread(buffer + bs, bs, 1, file_recovery->handle) != 1)
            break;
        file_recovery->data_check(buffer, 2 * bs, file_recovery);
        file_recovery->file_size += bs;
        // The block just checked becomes the previous block of the next call.
        memcpy(buffer, buffer + bs, bs);
    }
}

// ---------------------------------------------------------------------------------------
// Hand-over
// ---------------------------------------------------------------------------------------

void set_filename(file_recovery_t *file_recovery, struct qu_param *params) {
    const char letter = is_save_everything(params->status) ? 'b' : 'f';
    const uint32_t ss = params->disk->sector_size != 0 ? params->disk->sector_size : 512;
    const uint32_t sector =
        (uint32_t)((file_recovery->location.start - params->partition->part_offset) / ss);
    const char *dir = params->recup_dir != NULL ? params->recup_dir : "";
    if (file_recovery->extension == NULL || file_recovery->extension[0] == '\0')
        snprintf(file_recovery->filename, sizeof(file_recovery->filename), "%s.%u/%c%07u", dir,
                 params->dir_num, letter, sector);
    else
        snprintf(file_recovery->filename, sizeof(file_recovery->filename), "%s.%u/%c%07u.%s",
                 dir, params->dir_num, letter, sector, file_recovery->extension);
}

// Settles file_size, where 0 means rejected, and closes the stream. With paranoid 0 no check runs.
// With 2 a rejected file keeps its stream open, so that file_finish_bf can return it for another
// try.
void file_finish_aux(file_recovery_t *file_recovery, struct qu_param *params,
                     const int paranoid) {
    // The bytes the file's stream reaches: a file check never keeps more than these.
    uint64_t carved = file_recovery->file_size;
    if (!is_save_everything(params->status) && file_recovery->file_stat != NULL &&
        file_recovery->file_stat->file_hint != NULL && paranoid > 0 &&
        file_recovery->file_check != NULL) {
        if (second_chance_format(file_recovery)) {
            run_file_check(file_recovery);
            // A check rejects a file by setting its size to 0; for these formats that leads to a
            // second try on more data from the disk.
            if (file_recovery->file_size == 0) {
                uint64_t limit = file_recovery->file_stat->file_hint->max_filesize;
                // A max_filesize of 0 sets no bound of its own, so RECOPY_LIMIT applies.
                if (limit == 0 || limit > RECOPY_LIMIT)
                    limit = RECOPY_LIMIT;
                // Near the disk's end the recopy reads what is left of the disk.
                const uint64_t available = recopy_available(file_recovery, params->disk);
                if (available < limit)
                    limit = available;
                // offset_error is where the data was first found bad. More data is fetched only if
                // that lies within the limit.
                if (file_recovery->offset_error < limit) {
                    // Saved because the second check may write offset_error again.
                    const uint64_t good = file_recovery->offset_error;
                    if (recopy_from_disk(file_recovery, params, limit)) {
                        file_recovery->file_size = limit;
                        // The stream now reaches to limit, so the cap below has to allow that
                        // much.
                        carved = limit;
                        run_file_check(file_recovery);
                        // A file read back from the disk that met unreadable sectors is
                        // judged as a copy that could not be made.
                        if (found_stream_met_unreadable(file_recovery->handle))
                            file_recovery->file_size = 0;
                    }
                    // Still no valid file in the first 30 MiB: keep only the part before
                    // the first error, or nothing, never 30 MiB of what follows it.
                    if (file_recovery->file_size == 0)
                        file_recovery->file_size = good;
                } else {
                    // The data is good beyond the limit: keep the limit.
                    file_recovery->file_size = limit;
                }
            }
        } else {
            run_file_check(file_recovery);
        }
    }
    // Caps: never past the bytes carved, never past the end of the disk from the file's
    // start.
    if (file_recovery->file_size > carved) {
        log_info("%s size %llu past the %llu bytes carved, cut\n", file_recovery->filename,
                 (unsigned long long)file_recovery->file_size, (unsigned long long)carved);
        file_recovery->file_size = carved;
    }
    const disk_t *disk = params->disk;
    const uint64_t start = file_recovery->location.start;
    uint64_t cap = UINT64_MAX;
    if (disk->disk_size > 0)
        cap = disk->disk_size > start ? disk->disk_size - start : 0;
    if (disk->disk_real_size > 0) {
        const uint64_t real_cap = disk->disk_real_size > start ? disk->disk_real_size - start : 0;
        if (real_cap < cap)
            cap = real_cap;
    }
    if (file_recovery->file_size > cap)
        file_recovery->file_size = cap;
    // Tested after the caps, so a file that they made too short is rejected too.
    if (file_recovery->file_size > 0 && file_recovery->file_size < file_recovery->min_filesize) {
        log_info("%s File too small ( %llu < %llu), reject it\n", file_recovery->filename,
                 (unsigned long long)file_recovery->file_size,
                 (unsigned long long)file_recovery->min_filesize);
        file_recovery->file_size = 0;
    }
    if (file_recovery->file_size == 0) {
        if (paranoid == 2)
            return;
        close_copy(file_recovery);
        return;
    }
    // Runs while the stream is still open, so the rename can read the content.
    if (file_recovery->file_rename != NULL)
        file_recovery->file_rename(file_recovery);
    close_copy(file_recovery);
    if (file_recovery->file_stat != NULL)
        file_recovery->file_stat->recovered++;
}

// Called from within a format's file check. Reports for another file, or outside run_file_check,
// are ignored.
void file_check_member_header(const file_recovery_t *file_recovery, const uint64_t offset) {
    if (file_recovery != NULL && file_recovery == checking)
        checked_members.push_back(offset);
}

// A reference to the live list, which the next file_finish2 call for a started file clears; a
// caller that needs it longer must copy it.
const std::vector<uint64_t> &kept_member_headers(void) { return kept_members; }

// The steps depend on their order: the size is settled first, then the block list is stretched and
// cut to it, then the file is reported, and the blocks and the record are released last. A record
// without file_stat holds no file and is refused before anything is touched.
pfstatus_t file_finish2(file_recovery_t *file_recovery, struct qu_param *params,
                        const int paranoid, alloc_data_t *list_search_space) {
    if (file_recovery->file_stat == NULL)
        return PFSTATUS_BAD;
    // Reset for each file, so that a caller does not read the values of the one before.
    params->kept_end = 0;
    params->cut_end = 0;
    kept_members.clear();
    checked_members.clear();
    // Any paranoid value is reduced to 0 or 1, because 2 would leave the stream of a rejected file
    // open. Without a stream the size stands unchecked.
    if (file_recovery->handle != NULL)
        file_finish_aux(file_recovery, params, paranoid != 0 ? 1 : 0);
    if (file_recovery->file_size == 0) {
        file_block_truncate_zero(file_recovery, list_search_space);
        reset_file_recovery(file_recovery);
        return PFSTATUS_BAD;
    }
    // Comes before the truncation and the reports, which all go by the runs.
    extend_past_runs(file_recovery, params);
    if (params->kept_end != 0)
        place_member_headers(file_recovery);
    checked_members.clear();
    // Measured after the stretch, so that the comparison below shows just what the truncation gave
    // back.
    const uint64_t taken_end = blocks_end(file_recovery);
    const int truncated = file_block_truncate(file_recovery, list_search_space, params->blocksize);
    const uint64_t kept_after = blocks_end(file_recovery);
    // If the blocks reached to 40960 and the file keeps those up to 12288, cut_end is 12288, where
    // the returned bytes begin. It stays 0 when the end did not move.
    if (kept_after < taken_end)
        params->cut_end = kept_after;
    if (file_recovery->filename[0] != '\0')
        file_block_log(file_recovery, params->disk->sector_size);
    xml_log_file_recovered(file_recovery);
    const file_hint_t *hint = file_recovery->file_stat->file_hint;
    if (hint != NULL && hint->recover == 1) {
        params->file_nbr++;
        const char *ext = file_recovery->extension != NULL ? file_recovery->extension : "";
        const bool keeps_renamed = strcmp(ext, "doc") == 0 || strcmp(ext, "docx") == 0 ||
                                   strcmp(ext, "ppt") == 0 || strcmp(ext, "pdf") == 0;
        // The number is used up even when the file keeps its name, so the numbers of these
        // extensions can have gaps.
        const unsigned int number = next_file_number(ext);
        // The four document formats keep the name they have by now, unless it still contains
        // directory number 0; the other files become file1.jpg, file2.jpg and so on.
        if (!keeps_renamed || strstr(file_recovery->filename, ".0/") != NULL) {
            if (ext[0] == '\0')
                snprintf(file_recovery->filename, sizeof(file_recovery->filename), "file%u", number);
            else
                snprintf(file_recovery->filename, sizeof(file_recovery->filename), "file%u.%s",
                         number, ext);
        }
        // Logged a second time so that the final name stands with its sectors as well.
        file_block_log(file_recovery, params->disk->sector_size);
        velto_quarnelo_addfile_to_result(file_recovery);
    }
    // The C runtime call closes and deletes the files made by tmpfile in the current directory, so
    // no such stream may still be needed here.
    _rmtmp();
    file_block_free(&file_recovery->location);
    reset_file_recovery(file_recovery);
    return truncated != 0 ? PFSTATUS_OK_TRUNCATED : PFSTATUS_OK;
}

// Drops a file in progress without checking it. Its start is saved in params->offset before the
// record is reset, so that set_search_start can resume there and find the header again.
void file_recovery_aborted(file_recovery_t *file_recovery, struct qu_param *params,
                           alloc_data_t *list_search_space) {
    if (file_recovery->file_stat == NULL)
        return;
    params->offset = file_recovery->location.start;
    close_copy(file_recovery);
    file_block_truncate_zero(file_recovery, list_search_space);
    reset_file_recovery(file_recovery);
}

// Returns 1 for a kept file, 0 for a rejected one and -1 for one that may be tried with other
// blocks.
int file_finish_bf(file_recovery_t *file_recovery, struct qu_param *params,
                   alloc_data_t *list_search_space) {
    if (file_recovery->file_stat == NULL)
        return 0;
    if (file_recovery->handle != NULL)
        file_finish_aux(file_recovery, params, 2);
    if (file_recovery->file_size == 0) {
        // A known error position gives a further try something to work from, so stream, block list
        // and record are all left in place for the caller.
        if (file_recovery->offset_error != 0)
            return -1;
        file_block_truncate_zero(file_recovery, list_search_space);
        if (file_recovery->handle != NULL) {
            // This pass made the file under the recorded name (no rename ran on a
            // rejected file), so that name is what goes.
            close_copy(file_recovery);
            _unlink(file_recovery->filename);
        }
        reset_file_recovery(file_recovery);
        return 0;
    }
    file_block_truncate(file_recovery, list_search_space, params->blocksize);
    file_block_log(file_recovery, params->disk->sector_size);
    xml_log_file_recovered(file_recovery);
    // The blocks are released, but the record is not reset here as it is on rejection.
    file_block_free(&file_recovery->location);
    return 1;
}

// After this the numbering of each extension begins at 1 again.
void quarnelo_reset_counters_for_tests(void) {
    file_type_list().clear();
    free_list_allocation_end = 0;
}

// ---------------------------------------------------------------------------------------
// Driver helpers
// ---------------------------------------------------------------------------------------

void params_reset(struct qu_param *params, const struct qu_options *options) {
    params->file_nbr = 0;
    params->status = STATUS_FIND_OFFSET;
    params->real_start_time = time(NULL);
    params->dir_num = 1;
    params->file_stats = init_file_stats(options->list_file_format);
    params->offset = QU_OFFSET_UNSET;
    if (params->blocksize == 0)
        params->blocksize = params->disk->sector_size;
}

// Chooses the next pass from the options. With mode_ext2 0, paranoid 2 and keep_corrupted_file 1
// the order is STATUS_FIND_OFFSET, STATUS_EXT2_OFF, STATUS_EXT2_OFF_BF,
// STATUS_EXT2_OFF_SAVE_EVERYTHING, STATUS_QUIT.
void status_inc(struct qu_param *params, const struct qu_options *options) {
    // A resume position belongs to the pass that set it; unset, the next pass starts at its
    // current range or at a sector given in the command.
    params->offset = QU_OFFSET_UNSET;
    switch (params->status) {
    case STATUS_FIND_OFFSET:
        params->status = options->mode_ext2 != 0 ? STATUS_EXT2_ON : STATUS_EXT2_OFF;
        // Files counted while looking for the block offset do not count towards the search proper.
        params->file_nbr = 0;
        break;
    case STATUS_UNFORMAT:
        params->status = STATUS_FIND_OFFSET;
        break;
    case STATUS_EXT2_ON:
        // With paranoid 0 the search ends here even if corrupted files are to be kept, since no
        // check ran that could have rejected one.
        if (options->paranoid > 1)
            params->status = STATUS_EXT2_ON_BF;
        else if (options->paranoid == 1 && options->keep_corrupted_file > 0)
            params->status = STATUS_EXT2_ON_SAVE_EVERYTHING;
        else
            params->status = STATUS_QUIT;
        break;
    case STATUS_EXT2_ON_BF:
        params->status =
            options->keep_corrupted_file > 0 ? STATUS_EXT2_ON_SAVE_EVERYTHING : STATUS_QUIT;
        break;
    case STATUS_EXT2_OFF:
        if (options->paranoid > 1)
            params->status = STATUS_EXT2_OFF_BF;
        else if (options->paranoid == 1 && options->keep_corrupted_file > 0)
            params->status = STATUS_EXT2_OFF_SAVE_EVERYTHING;
        else
            params->status = STATUS_QUIT;
        break;
    case STATUS_EXT2_OFF_BF:
        params->status =
            options->keep_corrupted_file > 0 ? STATUS_EXT2_OFF_SAVE_EVERYTHING : STATUS_QUIT;
        break;
    // The save-everything passes are the last ones and end here, as does STATUS_QUIT itself.
    default:
        params->status = STATUS_QUIT;
        break;
    }
}

// Returns string literals, which the caller must not free; a value without a case of its own reads
// as STATUS_QUIT.
const char *status_to_name(const quarnelo_status_t status) {
    switch (status) {
    case STATUS_FIND_OFFSET: return "STATUS_FIND_OFFSET";
    case STATUS_UNFORMAT: return "STATUS_UNFORMAT";
    case STATUS_EXT2_ON: return "STATUS_EXT2_ON";
    case STATUS_EXT2_ON_BF: return "STATUS_EXT2_ON_BF";
    case STATUS_EXT2_OFF: return "STATUS_EXT2_OFF";
    case STATUS_EXT2_OFF_BF: return "STATUS_EXT2_OFF_BF";
    case STATUS_EXT2_ON_SAVE_EVERYTHING: return "STATUS_EXT2_ON_SAVE_EVERYTHING";
    case STATUS_EXT2_OFF_SAVE_EVERYTHING: return "STATUS_EXT2_OFF_SAVE_EVERYTHING";
    default: return "STATUS_QUIT";
    }
}

// Makes no directory and returns 0 whatever is passed. Used as dir_num, that 0 puts ".0/" into the
// names of set_filename, which file_finish2 looks for.
unsigned int quarnelo_mkdir(const char *recup_dir, const unsigned int initial_dir_num) {
    (void)recup_dir;
    (void)initial_dir_num;
    return 0;
}

// Recounts from zero, so repeated calls do not add up; the recovered counts stay as they are. The
// table ends at the first entry whose file_hint is null.
void update_stats(file_stat_t *file_stats, const alloc_data_t *list_search_space) {
    if (file_stats == NULL)
        return;
    for (file_stat_t *s = file_stats; s->file_hint != NULL; s++)
        s->not_recovered = 0;
    struct mv_list_head *pos;
    mv_list_for_each(pos, const_cast<struct mv_list_head *>(&list_search_space->list)) {
        const alloc_data_t *r = mv_list_entry(pos, alloc_data_t, list);
        if (r->file_stat != NULL)
            r->file_stat->not_recovered++;
    }
}

void write_stats_log(const file_stat_t *file_stats) {
    if (file_stats == NULL || file_stats[0].file_hint == NULL)
        return;
    // A copy is sorted because the marks in the search space point into the original table, whose
    // order must not change.
    std::vector<file_stat_t> sorted;
    for (const file_stat_t *s = file_stats; s->file_hint != NULL; s++)
        sorted.push_back(*s);
    // The stable sort leaves formats with equal counts in the order of the table.
    std::stable_sort(sorted.begin(), sorted.end(), [](const file_stat_t &a, const file_stat_t &b) {
        return a.recovered > b.recovered;
    });
    unsigned int total = 0;
    for (const file_stat_t &s : sorted) {
        // Formats that were never met are left out of the log.
        if (s.recovered + s.not_recovered > 0)
            log_info("%s: %u/%u recovered\n",
                     s.file_hint->extension != NULL ? s.file_hint->extension : "", s.recovered,
                     s.recovered + s.not_recovered);
        total += s.recovered;
    }
    if (total == 1)
        log_info("Total: %u file found\n\n", total);
    else
        log_info("Total: %u files found\n\n", total);
}

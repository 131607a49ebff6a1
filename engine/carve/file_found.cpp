// file_found.cpp - the header mark of the search space, and a found file's bytes.
#include "carve/file_found.h"

#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/not_whole.h"
#include "read_stream.h"

static alloc_data_t *new_mark_range(const uint64_t start, const uint64_t end,
                                    file_stat_t *file_stat) {
    alloc_data_t *r = static_cast<alloc_data_t *>(MALLOC(sizeof(alloc_data_t)));
    r->start = start;
    r->end = end;
    r->file_stat = file_stat;
    r->data = 1;
    return r;
}

alloc_data_t *file_found(alloc_data_t *current_search_space, const uint64_t offset,
                         file_stat_t *file_stat) {
    if (current_search_space == NULL)
        return NULL;
    if (current_search_space->start == offset) {
        current_search_space->file_stat = file_stat;
        current_search_space->data = 1;
        return current_search_space;
    }
    if (current_search_space->start < offset && offset <= current_search_space->end) {
        alloc_data_t *n = new_mark_range(offset, current_search_space->end, file_stat);
        current_search_space->end = offset - 1;
        __mv_list_add(&n->list, &current_search_space->list, current_search_space->list.next);
        return n;
    }
    return current_search_space;
}

// Moves the reader to the data run after the one it stands on (the first one when it
// stands on the head), or past the runs, where the file goes on contiguously.
static void next_data_run(file_location_reader_t *reader) {
    for (const struct mv_list_head *p = reader->run->next; p != reader->head; p = p->next) {
        const alloc_list_t *run = mv_list_entry(const_cast<struct mv_list_head *>(p),
                                                alloc_list_t, list);
        if (run->data != 0 && run->start <= run->end) {
            reader->run = p;
            reader->at = run->start;
            reader->run_left = run->end - run->start + 1;
            return;
        }
    }
    reader->run = reader->head;
    reader->run_left = UINT64_MAX;
}

void file_location_reader_init(file_location_reader_t *reader, const alloc_list_t *location,
                               const uint64_t file_size) {
    reader->head = &location->list;
    reader->run = reader->head;
    reader->at = location->start;
    reader->run_left = 0;
    reader->left = file_size;
    reader->failed = 0;
    next_data_run(reader);
}

uint32_t file_location_read(file_location_reader_t *reader, disk_t *disk, void *buffer,
                            const uint32_t size) {
    unsigned char *out = static_cast<unsigned char *>(buffer);
    uint32_t placed = 0;
    while (placed < size && reader->left > 0 && reader->failed == 0) {
        if (reader->run_left == 0) {
            next_data_run(reader);
            continue;
        }
        uint64_t piece = size - placed;
        if (piece > reader->run_left)
            piece = reader->run_left;
        if (piece > reader->left)
            piece = reader->left;
        const int got = disk->pread(disk, out + placed, (uint32_t)piece, reader->at);
        const uint32_t good = got > 0 ? (uint32_t)got : 0;
        placed += good < piece ? good : (uint32_t)piece;
        if (good < piece) {
            reader->failed = 1;
            break;
        }
        reader->at += piece;
        if (reader->run_left != UINT64_MAX)
            reader->run_left -= piece;
        reader->left -= piece;
    }
    return placed;
}

// ---------------------------------------------------------------------------------------
// Reading around unreadable sectors
// ---------------------------------------------------------------------------------------
namespace {

// After this many good sectors in a row past a failed one, whole reads are tried again.
const unsigned int GOOD_RUN_BEFORE_WHOLE_READS = 64;
// After this many failed sectors in a row, the reads jump ahead (skip_unreadable).
const unsigned int BAD_RUN_BEFORE_SKIPPING = 128;
// The first jump, in bytes.
const uint64_t FIRST_SKIP = 65536;

// Adds [start, end) to the stretches, joined with those it touches.
void note_unreadable(unreadable_sectors_t *bad, uint64_t start, uint64_t end) {
    if (bad == NULL || start >= end)
        return;
    std::map<uint64_t, uint64_t> &m = bad->stretches;
    auto it = m.upper_bound(start);
    if (it != m.begin()) {
        auto before = std::prev(it);
        if (before->second >= start) {
            start = before->first;
            if (before->second > end)
                end = before->second;
            m.erase(before);
        }
    }
    while (it != m.end() && it->first <= end) {
        if (it->second > end)
            end = it->second;
        it = m.erase(it);
    }
    m[start] = end;
}

// The known stretch holding offset, or end().
std::map<uint64_t, uint64_t>::const_iterator known_at(const unreadable_sectors_t *bad,
                                                      const uint64_t offset) {
    const std::map<uint64_t, uint64_t> &m = bad->stretches;
    auto it = m.upper_bound(offset);
    if (it == m.begin())
        return m.end();
    --it;
    return offset < it->second ? it : m.end();
}

// Where the first known stretch after offset begins (limit when none does before it).
uint64_t next_known(const unreadable_sectors_t *bad, const uint64_t offset, const uint64_t limit) {
    if (bad == NULL)
        return limit;
    auto it = bad->stretches.upper_bound(offset);
    return it != bad->stretches.end() && it->first < limit ? it->first : limit;
}

uint32_t clamp_read(const int got, const uint32_t asked) {
    return got > 0 ? ((uint32_t)got < asked ? (uint32_t)got : asked) : 0;
}

// Whether the sector at offset (a multiple of ss) cannot be read: a known one is not read
// again, a newly failed one joins the stretches.
bool sector_unreadable(disk_t *disk, unreadable_sectors_t *bad, const uint64_t offset,
                       const uint32_t ss, unsigned char *scratch) {
    if (known_at(bad, offset) != bad->stretches.end())
        return true;
    if (clamp_read(disk->pread(disk, scratch, ss, offset), ss) == ss)
        return false;
    note_unreadable(bad, offset, offset + ss);
    return true;
}

// The sectors from from on (a multiple of ss, the one before it unreadable) up to the first
// readable one: jumps ahead FIRST_SKIP, then twice as far each time, until a sector reads,
// then halves the span between the last failed sector and it.  The span joins the
// stretches (its sectors not read are counted as untried); returns where it ends (the
// disk's end when nothing after reads).
uint64_t skip_unreadable(disk_t *disk, unreadable_sectors_t *bad, const uint64_t from,
                         const uint32_t ss) {
    const uint64_t limit = disk->disk_size / ss * ss;
    if (from >= limit)
        return from;
    std::vector<unsigned char> scratch(ss);
    uint64_t tried = 0;
    uint64_t last_bad = from - ss;
    uint64_t step = FIRST_SKIP / ss * ss;
    if (step == 0)
        step = ss;
    uint64_t good_at = limit;
    while (last_bad + step < limit) {
        const uint64_t probe = last_bad + step;
        tried++;
        if (!sector_unreadable(disk, bad, probe, ss, scratch.data())) {
            good_at = probe;
            break;
        }
        last_bad = probe;
        step *= 2;
    }
    uint64_t lo = last_bad + ss;
    uint64_t hi = good_at;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / ss / 2 * ss;
        tried++;
        if (sector_unreadable(disk, bad, mid, ss, scratch.data()))
            lo = mid + ss;
        else
            hi = mid;
    }
    const uint64_t span = (lo - from) / ss;
    bad->untried += span > tried ? span - tried : 0;
    note_unreadable(bad, from, lo);
    return lo;
}

} // namespace

uint64_t unreadable_sectors_count(const unreadable_sectors_t *bad, const uint32_t sector_size) {
    const uint32_t ss = sector_size != 0 ? sector_size : 512;
    uint64_t n = 0;
    for (const auto &[start, end] : bad->stretches)
        n += (end - start + ss - 1) / ss;
    return n;
}

size_t unreadable_stretches_count(const unreadable_sectors_t *bad) { return bad->stretches.size(); }

void unreadable_sectors_log(const unreadable_sectors_t *bad, const uint32_t sector_size) {
    const uint32_t ss = sector_size != 0 ? sector_size : 512;
    for (const auto &[start, end] : bad->stretches) {
        char line[160];
        snprintf(line, sizeof(line), "Unreadable disk sectors %llu-%llu (%llu sectors): read as zeros",
                 (unsigned long long)(start / ss), (unsigned long long)((end - 1) / ss),
                 (unsigned long long)((end - 1) / ss - start / ss + 1));
        report_line(line);
    }
    if (bad->untried > 0) {
        char line[200];
        snprintf(line, sizeof(line),
                 "Of those, %llu sectors inside long stretches were not tried: only the "
                 "stretches' edges were read",
                 (unsigned long long)bad->untried);
        report_line(line);
    }
}

uint32_t disk_read_around_errors(disk_t *disk, void *buffer, const uint32_t count,
                                 const uint64_t offset, unreadable_sectors_t *bad) {
    unsigned char *out = static_cast<unsigned char *>(buffer);
    const uint32_t ss = disk->sector_size != 0 ? disk->sector_size : 512;
    uint64_t end = offset + count;
    if (disk->disk_size > 0 && end > disk->disk_size)
        end = disk->disk_size > offset ? disk->disk_size : offset;
    memset(out + (end - offset), 0, (size_t)(offset + count - end));
    uint64_t pos = offset;
    uint32_t good = 0;
    while (pos < end) {
        if (bad != NULL) {
            const auto known = known_at(bad, pos);
            if (known != bad->stretches.end()) {
                const uint64_t skip_to = known->second < end ? known->second : end;
                memset(out + (pos - offset), 0, (size_t)(skip_to - pos));
                pos = skip_to;
                continue;
            }
        }
        // A whole read up to the next known stretch.
        const uint64_t piece_end = next_known(bad, pos, end);
        const uint32_t asked = (uint32_t)(piece_end - pos);
        const uint32_t got = clamp_read(disk->pread(disk, out + (pos - offset), asked, pos), asked);
        if (got < asked)
            memset(out + (pos - offset) + got, 0, asked - got);
        good += got;
        pos += got;
        if (got == asked)
            continue;
        // Short: sector by sector, until enough good ones follow the last failed one.
        unsigned int good_run = 0;
        unsigned int bad_run = 0;
        while (pos < piece_end && good_run < GOOD_RUN_BEFORE_WHOLE_READS) {
            const uint64_t sector_end = (pos / ss + 1) * ss;
            const uint32_t n = (uint32_t)((sector_end < piece_end ? sector_end : piece_end) - pos);
            const uint32_t r = clamp_read(disk->pread(disk, out + (pos - offset), n, pos), n);
            if (r == n) {
                good += n;
                good_run++;
                bad_run = 0;
                pos += n;
                continue;
            }
            memset(out + (pos - offset), 0, n);
            note_unreadable(bad, pos / ss * ss, sector_end);
            good_run = 0;
            pos += n;
            if (bad != NULL && ++bad_run >= BAD_RUN_BEFORE_SKIPPING && pos == sector_end) {
                // A long stretch: jump over it.
                const uint64_t resume = skip_unreadable(disk, bad, sector_end, ss);
                const uint64_t stop = resume < piece_end ? resume : piece_end;
                if (stop > pos)
                    memset(out + (pos - offset), 0, (size_t)(stop - pos));
                pos = stop > pos ? stop : pos;
                bad_run = 0;
            }
        }
    }
    return good;
}

// ---------------------------------------------------------------------------------------
// A found file read back from the disk
// ---------------------------------------------------------------------------------------
namespace {

struct found_stream {
    const alloc_list_t *location;
    disk_t *disk;
    uint64_t length;
    unreadable_sectors_t *bad;
    bool met_unreadable;
    // Where the last read left off: the run it reached and the file offset of its start,
    // so that reads in order do not walk the block list from its head each time.
    const struct mv_list_head *run;
    uint64_t run_file_offset;
};

std::mutex found_streams_lock;
std::map<FILE *, found_stream *> found_streams;

found_stream *stream_of(FILE *stream) {
    std::lock_guard<std::mutex> lock(found_streams_lock);
    auto it = found_streams.find(stream);
    return it != found_streams.end() ? it->second : NULL;
}

const alloc_list_t *run_at(const struct mv_list_head *p) {
    return mv_list_entry(const_cast<struct mv_list_head *>(p), alloc_list_t, list);
}

bool is_data_run(const alloc_list_t *run) { return run->data != 0 && run->start <= run->end; }

// The disk offset of the file's byte at file_offset, and how many bytes from there lie on
// the disk in a row (unbounded past the runs).
void locate(found_stream *f, const uint64_t file_offset, uint64_t *disk_offset, uint64_t *in_row) {
    const struct mv_list_head *head = &f->location->list;
    if (f->run == NULL || file_offset < f->run_file_offset) {
        f->run = head->next;
        f->run_file_offset = 0;
    }
    uint64_t after_runs = f->location->start; // where the file goes on past its runs
    for (; f->run != head; f->run = f->run->next) {
        const alloc_list_t *run = run_at(f->run);
        if (!is_data_run(run))
            continue;
        const uint64_t length = run->end - run->start + 1;
        if (file_offset < f->run_file_offset + length) {
            *disk_offset = run->start + (file_offset - f->run_file_offset);
            *in_row = f->run_file_offset + length - file_offset;
            return;
        }
        f->run_file_offset += length;
    }
    // Past the last data run: on from its end.
    for (const struct mv_list_head *p = head->prev; p != head; p = p->prev)
        if (is_data_run(run_at(p))) {
            after_runs = run_at(p)->end + 1;
            break;
        }
    *disk_offset = after_runs + (file_offset - f->run_file_offset);
    *in_row = UINT64_MAX;
    // Stay past the runs only while the list does not grow.
    f->run = NULL;
}

size_t found_read_at(void *context, uint64_t offset, void *buffer, size_t size) {
    found_stream *f = static_cast<found_stream *>(context);
    if (offset >= f->length)
        return 0;
    if (size > f->length - offset)
        size = (size_t)(f->length - offset);
    unsigned char *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < size) {
        uint64_t at = 0, in_row = 0;
        locate(f, offset + done, &at, &in_row);
        uint64_t piece = size - done;
        if (piece > in_row)
            piece = in_row;
        if (piece > (1u << 30))
            piece = 1u << 30;
        const uint32_t got = disk_read_around_errors(f->disk, out + done, (uint32_t)piece, at, f->bad);
        const uint64_t size_on_disk = f->disk->disk_size;
        uint64_t on_disk = piece;
        if (size_on_disk > 0)
            on_disk = size_on_disk > at ? (size_on_disk - at < piece ? size_on_disk - at : piece) : 0;
        if (got < on_disk)
            f->met_unreadable = true;
        done += piece;
    }
    return size;
}

uint64_t found_length(void *context) { return static_cast<found_stream *>(context)->length; }

void found_release(void *context) {
    found_stream *f = static_cast<found_stream *>(context);
    {
        std::lock_guard<std::mutex> lock(found_streams_lock);
        for (auto it = found_streams.begin(); it != found_streams.end(); ++it)
            if (it->second == f) {
                found_streams.erase(it);
                break;
            }
    }
    delete f;
}

} // namespace

FILE *found_file_stream(const alloc_list_t *location, disk_t *disk, const uint64_t length,
                        unreadable_sectors_t *bad) {
    found_stream *f = new found_stream{location, disk, length, bad, false, NULL, 0};
    vtmv_read_source source = {f, found_read_at, found_length, found_release};
    FILE *stream = vtmv_read_stream(source);
    if (stream == NULL) {
        delete f;
        return NULL;
    }
    std::lock_guard<std::mutex> lock(found_streams_lock);
    found_streams[stream] = f;
    return stream;
}

int found_stream_is(FILE *stream) { return stream_of(stream) != NULL ? 1 : 0; }

uint64_t found_stream_length(FILE *stream) {
    const found_stream *f = stream_of(stream);
    return f != NULL ? f->length : 0;
}

void found_stream_set_length(FILE *stream, const uint64_t length) {
    found_stream *f = stream_of(stream);
    if (f != NULL)
        f->length = length;
}

int found_stream_met_unreadable(FILE *stream) {
    const found_stream *f = stream_of(stream);
    return f != NULL && f->met_unreadable ? 1 : 0;
}

// candidate_check.cpp - a guessed file judged by its format's recogniser: the two reads of
// the source, and the formats whose whole-file check (check_<format>.cpp) can vouch.
#include "carve/candidate_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "evidence/check_copy.h"
#include "browse/written_checks.h"
#include "evidence/check_jpeg.h"
#include "carve/file_list.h"
#include "core/work_pool.h"
#include "carve/filegen.h"
#include "core/log.h"
#include "formats/file_gif.h"
#include "formats/file_jpg.h"
#include "formats/file_mov.h"
#include "formats/file_flac.h"
#include "formats/file_jpg.h"
#include "formats/file_mp3.h"
#include "formats/file_ogg.h"
#include "formats/file_pdf.h"
#include "formats/file_png.h"
#include "formats/file_zip.h"
#include "winapi.h"

namespace carve_check {

namespace {

const uint32_t HEAD = 65536; // what the search's lookup looks at from a block on
// From this size on, the whole-file check runs beside the format's file check.
const uint64_t BESIDE_FROM = 1u << 20;

// ---------------------------------------------------------------------------------------
// The formats that can vouch for a whole candidate
// ---------------------------------------------------------------------------------------
typedef bool (*whole_check_fn)(copy_reader &r, const char **why);

struct vouching {
    file_check_fn_t file_check; // the format's own, as its header or data check set it
    whole_check_fn whole;
};

const vouching VOUCHING[] = {
    {&file_check_jpg, &jpeg_whole},
    {&file_check_png, &png_whole},
    {&file_check_zip, &zip_whole},
    {&file_check_pdf, &pdf_whole},
    {&file_check_pdf_and_size, &pdf_whole},
    {&file_check_gif, &gif_whole},
    {&file_check_mov, &mp4_whole},
    {&file_check_ogg, &ogg_whole},
    {&file_check_flac, &flac_whole},
    {&file_check_mp3, &mp3_whole},
};

whole_check_fn whole_check_for(const file_check_fn_t check) {
    for (const vouching &v : VOUCHING)
        if (v.file_check == check)
            return v.whole;
    return nullptr;
}

// The formats a search takes when the user chose none, as rows of their own (the user's
// choice in list_file_enable stays as it is).
std::vector<file_enable_t> default_formats() {
    std::vector<file_enable_t> rows;
    for (const file_enable_t *row = list_file_enable; row->file_hint != nullptr; row++)
        rows.push_back({row->file_hint, row->file_hint->enable_by_default});
    rows.push_back({nullptr, 0});
    return rows;
}

// ---------------------------------------------------------------------------------------
// The two reads of the source
// ---------------------------------------------------------------------------------------
struct head_read {
    work_pool::kept_bytes bytes;
    uint64_t length;
};

bool to_head(void *context, const char *data, const uint32_t length) {
    head_read *h = (head_read *)context;
    const uint64_t room = HEAD - h->length;
    const uint64_t n = length < room ? length : room;
    memcpy(h->bytes.data() + h->length, data, (size_t)n);
    h->length += n;
    return h->length < HEAD;
}

// The copy as it streams in, the data check following it block by block.
struct streamed_copy {
    FILE *stream;
    file_recovery_t *fr;
    uint64_t size;
    uint64_t max_filesize;
    std::vector<unsigned char> blocks; // the previous block, then the one being filled
    uint32_t fill;
    uint64_t given;
    bool data_done;  // the data check ended the file at the candidate's end
    const char *why; // set once the copy is refused
    int error;       // of a write that failed
    std::unique_ptr<jpeg_streamed> jpeg; // the decode of a JPEG as it is copied
    std::string detail;                  // what the decode says of a refusal
    bool in_place = false;               // the stream is the file itself: nothing is written
    bool jpeg_walk = false;              // a JPEG's walk judges it whole
    // Blocks checked and not yet written: the copy is written in large pieces, since each
    // write to the stream's file is a system call.
    work_pool::kept_bytes staged;
};

const size_t STAGED_MAX = 256u << 10;

// Writes the staged blocks to the copy; false (why set) when the copy cannot take them.
bool write_staged(streamed_copy &c) {
    if (c.staged.empty())
        return true;
    errno = 0;
    if (fwrite(c.staged.data(), 1, c.staged.size(), c.stream) != c.staged.size()) {
        c.error = errno != 0 ? errno : EIO;
        c.why = "no room";
        return false;
    }
    c.staged.clear();
    return true;
}

bool copy_block(streamed_copy &c) {
    file_recovery_t *fr = c.fr;
    if (stop_requested()) {
        c.why = "stopped";
        return false;
    }
    if (fr->data_check != nullptr && !c.data_done) {
        const data_check_t res = fr->data_check(c.blocks.data(), 2 * BLOCK, fr);
        fr->file_size += BLOCK;
        if (res == DC_ERROR) {
            c.why = "its data check refuses a block";
            return false;
        }
        if (res == DC_STOP) {
            // A JPEG's data check ends it at its picture's end: a camera's preview may follow,
            // which the walk of its segments judges.
            if (fr->file_size < c.size && !(c.jpeg_walk && c.size - fr->file_size <= JPEG_TRAILER_MAX)) {
                c.why = "its data check ends it short of its size";
                return false;
            }
            c.data_done = true;
        }
    } else {
        fr->file_size += BLOCK;
    }
    if (at_max_filesize(c.max_filesize, fr->file_size) && fr->file_size < c.size) {
        c.why = "it is larger than its format's largest size";
        return false;
    }
    if (c.jpeg && !c.jpeg->give(c.blocks.data() + BLOCK, c.fill)) {
        c.detail = c.jpeg->why();
        c.why = c.detail.c_str();
        return false;
    }
    if (!c.in_place) {
        const size_t at = c.staged.size();
        c.staged.resize(at + c.fill);
        memcpy(c.staged.data() + at, c.blocks.data() + BLOCK, c.fill);
        if (c.staged.size() >= STAGED_MAX && !write_staged(c))
            return false;
    }
    // The block becomes the previous one; the next is filled whole, or zeroed past its
    // bytes when it is the last (to_copy).
    memcpy(c.blocks.data(), c.blocks.data() + BLOCK, BLOCK);
    c.fill = 0;
    return true;
}

bool to_copy(void *context, const char *data, const uint32_t length) {
    streamed_copy *c = (streamed_copy *)context;
    uint32_t done = 0;
    while (done < length) {
        if (c->given >= c->size) {
            c->why = "the source gives more than its size";
            return false;
        }
        uint32_t n = BLOCK - c->fill;
        if (n > length - done)
            n = length - done;
        if (n > c->size - c->given)
            n = (uint32_t)(c->size - c->given);
        memcpy(c->blocks.data() + BLOCK + c->fill, data + done, n);
        c->fill += n;
        c->given += n;
        done += n;
        if (c->fill < BLOCK && c->given == c->size) // the last block: zeros after its bytes
            memset(c->blocks.data() + BLOCK + c->fill, 0, BLOCK - c->fill);
        if ((c->fill == BLOCK || c->given == c->size) && !copy_block(*c))
            return false;
    }
    return true;
}

void log_no_room(const int error) {
    log_error("guess: the temporary folder %s cannot hold the copy of a guessed file: %s\n",
              temporary_folder(), strerror(error));
}

// UNANSWERED: the check could not be run (no temporary copy could be made or held).
enum judgement { REFUSED, ACCEPTED, PENDING, UNANSWERED };

// A JPEG that passed every other check, to be decoded in a pool: its flushed copy, which
// the pool closes, its size and what its decode may hold (a row of blocks, libjpeg's tables
// and buffers, and the coefficients of a picture of several scans).
struct pending_decode {
    FILE *copy;
    uint64_t size;
    uint64_t memory;
};

// The judgement once the signature index is built. With later, a JPEG that passes every
// other check is not decoded here: PENDING answers, and *later says what to decode. With
// in_place (a descriptor of the file that source reads), the file itself stands for the
// copy.
judgement judge(const uint64_t size, candidate_source source, void *source_context,
                pending_decode *later = nullptr, const int in_place = -1,
                std::unique_lock<std::recursive_mutex> *hold = nullptr, byte_ranges *unverified = nullptr) {
    head_read head = {work_pool::kept_bytes(HEAD), 0};
    source(source_context, to_head, &head);
    if (head.length < (size < HEAD ? size : HEAD))
        return REFUSED;
    // The lookup looks at HEAD bytes: zeros after a shorter file's.
    memset(head.bytes.data() + head.length, 0, (size_t)(HEAD - head.length));
    file_recovery_t none;
    file_recovery_t fr;
    none.blocksize = BLOCK;
    fr.blocksize = BLOCK;
    reset_file_recovery(&none);
    reset_file_recovery(&fr);
    fr.location.start = 0;
    const file_check_t *hit = header_check_lookup(head.bytes.data(), HEAD, 0, &none, &fr);
    if (hit == nullptr || hit->file_stat == nullptr || hit->file_stat->file_hint == nullptr)
        return REFUSED;
    const file_hint_t *hint = hit->file_stat->file_hint;
    fr.file_stat = hit->file_stat;
    const char *extension = fr.extension != nullptr ? fr.extension : hint->extension;
    if (hint->recover != 1 || fr.file_check == nullptr || whole_check_for(fr.file_check) == nullptr) {
        log_info("guess: %s has no check of the whole file\n", extension);
        return REFUSED;
    }
    if (at_max_filesize(hint->max_filesize, size) && size > hint->max_filesize) {
        log_info("guess: %s of %llu bytes is larger than its format's largest size\n", extension,
                 (unsigned long long)size);
        return REFUSED;
    }
    streamed_copy c = {in_place >= 0 ? vtmv_stream_of(in_place) : vtmv_tmpfile(), &fr, size, hint->max_filesize,
                       std::vector<unsigned char>(2 * BLOCK, 0), 0, 0, false, nullptr, 0, nullptr, "",
                       in_place >= 0, false, {}};
    if (c.stream == nullptr) {
        log_no_room(errno != 0 ? errno : EIO);
        return UNANSWERED;
    }
    if (!c.in_place)
        c.staged.reserve(STAGED_MAX + BLOCK); // one size for every file: the thread keeps it
    snprintf(fr.filename, sizeof(fr.filename), "guess.%s", extension);
    fr.handle = c.stream;
    const bool jpeg = whole_check_for(fr.file_check) == &jpeg_whole;
    c.jpeg_walk = jpeg;
    if (jpeg && later == nullptr)
        c.jpeg.reset(new jpeg_streamed());
    const bool read = source(source_context, to_copy, &c);
    if (c.why == nullptr && (!read || c.given != size))
        c.why = "its clusters cannot all be read";
    if (c.why == nullptr)
        write_staged(c);
    std::string decoded; // the bounds a JPEG's decode kept within
    if (c.why == nullptr && c.jpeg) {
        if (!c.jpeg->finish()) {
            c.detail = c.jpeg->why();
            c.why = c.detail.c_str();
        } else {
            decoded = c.jpeg->kept();
        }
    }
    c.jpeg.reset();
    if (c.why == nullptr && fflush(c.stream) != 0) {
        c.error = errno != 0 ? errno : EIO;
        c.why = "no room";
    }
    bool accepted = false;
    const bool unanswered = c.why != nullptr && c.error != 0;
    if (c.why != nullptr) {
        if (c.error != 0)
            log_no_room(c.error);
        else
            log_info("guess: %s refused after %llu of %llu bytes: %s\n", extension,
                     (unsigned long long)c.given, (unsigned long long)size, c.why);
    } else {
        // Never more than the candidate: its size is what is asked about.
        if (fr.file_size > size)
            fr.file_size = size;
        // A large candidate's whole-file check reads the copy by positioned reads while
        // the format's file check walks the stream; its answer counts when the file check
        // keeps the whole size and leaves its check as it was.
        copy_reader r(c.stream, size);
        const whole_check_fn before = whole_check_for(fr.file_check);
        // What refused it, copied: a check's reason may be its thread's own text.
        std::string beside_why = "stopped";
        bool beside_accepted = false;
        // On a thread of the pool's waiters, which starts at once: this one may hold the
        // recognisers while it waits, which the pool's workers may be waiting for.
        work_pool::group beside;
        const bool ran_beside = before != nullptr && size >= BESIDE_FROM && r.shareable();
        if (ran_beside)
            work_pool::start(beside, [&] {
                const char *w = "stopped";
                beside_accepted = before(r, &w);
                if (!beside_accepted)
                    beside_why = w;
            });
        fr.file_check(&fr);
        // The format's own checks are done: what is left reads the copy alone.
        if (hold != nullptr && hold->owns_lock()) {
            header_ignored(nullptr);
            hold->unlock();
        }
        if (ran_beside)
            work_pool::wait(beside, false);
        if (fr.file_size > size || (fr.file_size > 0 && fr.file_size < fr.min_filesize))
            fr.file_size = 0;
        const whole_check_fn whole = whole_check_for(fr.file_check);
        const char *why = "its check changed to one that cannot vouch for the whole file";
        // A JPEG's check ends it at its picture's end-of-image marker: what follows (a
        // camera's preview, or bytes that are not the file's) the walk of its segments judges.
        const bool after_picture = jpeg && whole == &jpeg_whole && fr.file_size > 0 && fr.file_size < size;
        if ((fr.file_size == size || after_picture) && whole != nullptr) {
            if (ran_beside && whole == before) {
                accepted = beside_accepted;
                why = beside_why.c_str();
            } else {
                accepted = whole(r, &why);
            }
            if (!accepted && r.stopped)
                why = "stopped";
            if (accepted && unverified != nullptr)
                *unverified = r.unverified;
            if (accepted && jpeg && later != nullptr) {
                // What libjpeg holds besides: a row of blocks, its tables and buffers.
                *later = {c.stream, size, (r.scans > 1 ? r.coefficients : 0) + (1u << 20)};
                return PENDING;
            }
        }
        if (fr.file_size != size && !accepted)
            log_info("guess: %s of %llu bytes, the file check keeps %llu\n", extension,
                     (unsigned long long)size, (unsigned long long)fr.file_size);
        else if (!accepted)
            log_info("guess: %s of %llu bytes refused: %s\n", extension, (unsigned long long)size,
                     why);
        else if (!decoded.empty())
            log_info("guess: %s of %llu bytes decoded whole: %s\n", extension, (unsigned long long)size,
                     decoded.c_str());
    }
    fclose(c.stream);
    return accepted ? ACCEPTED : unanswered ? UNANSWERED : REFUSED;
}

// The index a run of checks holds (carve_candidate_batch).
struct held_index {
    int depth = 0;
    file_stat_t *stats = nullptr; // set while this holds the signature index
    std::vector<file_enable_t> rows;
};
held_index held;

} // namespace

} // namespace carve_check

// The public calls name the check's own parts unqualified: a using-directive at file scope
// would reach the files that share this one's unity batch.

std::recursive_mutex &carve_recognisers_lock() {
    static std::recursive_mutex lock;
    return lock;
}

void carve_candidate_batch(void *, const bool begin) {
    using namespace carve_check;
    const std::lock_guard<std::recursive_mutex> hold(carve_recognisers_lock());
    if (begin) {
        if (held.depth++ == 0 && mv_list_empty(&file_check_list.list)) {
            held.rows = default_formats();
            held.stats = init_file_stats(held.rows.data());
        }
        return;
    }
    if (held.depth == 0 || --held.depth > 0 || held.stats == nullptr)
        return;
    free_header_check();
    free(held.stats);
    held.stats = nullptr;
    held.rows.clear();
}

namespace carve_check {
namespace {

// One candidate's judgement under the signature index: the one a run of checks holds, else
// one built for it; refused while a search holds the index.
bool accepted_alone(const uint64_t size, candidate_source source, void *source_context,
                    const int in_place = -1) {
    if (size == 0 || stop_requested())
        return false;
    const std::lock_guard<std::recursive_mutex> hold(carve_recognisers_lock());
    if (held.stats != nullptr) {
        header_ignored(nullptr);
        const bool accepted = judge(size, source, source_context, nullptr, in_place) == ACCEPTED;
        header_ignored(nullptr);
        return accepted;
    }
    if (!mv_list_empty(&file_check_list.list))
        return false;
    std::vector<file_enable_t> rows = default_formats();
    file_stat_t *stats = init_file_stats(rows.data());
    header_ignored(nullptr);
    const bool accepted = judge(size, source, source_context, nullptr, in_place) == ACCEPTED;
    header_ignored(nullptr);
    free_header_check();
    free(stats);
    return accepted;
}

// One judgement of a run: the recognisers are taken for it up to the format's file check,
// and let go while its whole-file check and its decode run.
judgement judged(const uint64_t size, candidate_source source, void *source_context, decode_pool &pool,
                 char &slot, const int in_place = -1, byte_ranges *unverified = nullptr) {
    pending_decode later = {};
    judgement j;
    {
        std::unique_lock<std::recursive_mutex> hold(carve_recognisers_lock());
        header_ignored(nullptr);
        j = judge(size, source, source_context, &later, in_place, &hold, unverified);
        if (hold.owns_lock())
            header_ignored(nullptr);
    }
    if (j == PENDING)
        pool.submit(later.copy, later.size, later.memory, &slot);
    return j;
}

} // namespace
} // namespace carve_check

bool carve_candidate_accepts(void *, const uint64_t size, candidate_source source,
                             void *source_context) {
    return carve_check::accepted_alone(size, source, source_context);
}

bool carve_candidate_accepts_file(void *, const uint64_t size, const int fd) {
    if (fd < 0)
        return false;
    int descriptor = fd;
    return carve_check::accepted_alone(size, descriptor_source, &descriptor, fd);
}

namespace carve_check {
namespace {

// A run of judgements under the index of one batch, the JPEGs' decodes in a pool: judge(i,
// pool, slot) judges the i-th candidate. Each answer is 1 vouched, 0 refused, -1 not
// answered (the check could not be run).
template <typename Judge>
std::vector<signed char> run_of(const size_t count, const uint64_t *sizes, Judge judge_one) {
    carve_candidate_batch(nullptr, true);
    // 1 vouched (the pool sets it), 0 refused, 2 not answered.
    std::vector<char> slots(count, 0);
    if (held.stats != nullptr) {
        // Each judgement on the pool's workers: they take the recognisers in turn for the
        // copy and the format's file check, and run the whole-file checks and the decodes
        // side by side.
        decode_pool pool;
        work_pool::group judges;
        for (size_t i = 0; i < count; i++) {
            if (sizes[i] == 0 || stop_requested())
                continue;
            work_pool::run(judges, [&, i] {
                if (stop_requested())
                    return;
                const judgement j = judge_one(i, pool, slots[i]);
                if (j != PENDING)
                    slots[i] = j == ACCEPTED ? 1 : j == UNANSWERED ? 2 : 0;
            });
        }
        work_pool::wait(judges);
        pool.finish();
    }
    carve_candidate_batch(nullptr, false);
    std::vector<signed char> answers(count, 0);
    for (size_t i = 0; i < count; i++)
        answers[i] = slots[i] == 1 ? 1 : slots[i] == 2 ? -1 : 0;
    return answers;
}

} // namespace
} // namespace carve_check

void carve_candidate_covered_many(void *, const size_t count, const uint64_t *sizes,
                                  const candidate_source *sources, void *const *source_contexts,
                                  signed char *answers, byte_ranges *unverified) {
    using namespace carve_check;
    const std::vector<signed char> got =
        run_of(count, sizes, [&](const size_t i, decode_pool &pool, char &slot) {
            if (unverified != nullptr)
                unverified[i].clear();
            return judged(sizes[i], sources[i], source_contexts[i], pool, slot, -1,
                          unverified != nullptr ? &unverified[i] : nullptr);
        });
    std::copy(got.begin(), got.end(), answers);
    for (size_t i = 0; unverified != nullptr && i < count; i++)
        if (got[i] != 1)
            unverified[i].clear();
}

void carve_candidate_answers_many(void *, const size_t count, const uint64_t *sizes,
                                  const candidate_source *sources, void *const *source_contexts,
                                  signed char *answers) {
    carve_candidate_covered_many(nullptr, count, sizes, sources, source_contexts, answers, nullptr);
}

void carve_candidate_accepts_many(void *, const size_t count, const uint64_t *sizes,
                                  const candidate_source *sources, void *const *source_contexts,
                                  bool *results) {
    std::vector<signed char> answers(count, 0);
    carve_candidate_answers_many(nullptr, count, sizes, sources, source_contexts, answers.data());
    for (size_t i = 0; i < count; i++)
        results[i] = answers[i] == 1;
}

void carve_candidate_files_covered(void *, const size_t count, const uint64_t *sizes, const int *fds,
                                   bool *results, byte_ranges *unverified) {
    using namespace carve_check;
    const std::vector<signed char> got =
        run_of(count, sizes, [&](const size_t i, decode_pool &pool, char &slot) {
            if (unverified != nullptr)
                unverified[i].clear();
            if (fds[i] < 0)
                return REFUSED;
            int descriptor = fds[i];
            return judged(sizes[i], descriptor_source, &descriptor, pool, slot, fds[i],
                          unverified != nullptr ? &unverified[i] : nullptr);
        });
    for (size_t i = 0; i < count; i++) {
        results[i] = got[i] == 1;
        if (unverified != nullptr && !results[i])
            unverified[i].clear();
    }
}

void carve_candidate_accepts_files(void *, const size_t count, const uint64_t *sizes, const int *fds,
                                   bool *results) {
    carve_candidate_files_covered(nullptr, count, sizes, fds, results, nullptr);
}

// velto_ntfs_undelete.cpp - the NTFS scan result: building, freeing, listing, undelete.
#include "browse/velto_ntfs_undelete.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "browse/ntfs_claims.h"
#include "browse/ntfs_dir.h"
#include "browse/ntfs_vaz.h"
#include "browse/written_checks.h"
#include "core/log.h"
#include "core/not_whole.h"
#include "core/velto_session.h"

namespace {

const char *const FILE_RESULT = "velto_ntfs_undelete";
// Errors of the preview into a buffer carry this label; the other errors of this file carry
// FILE_RESULT.
const char *const FILE_SEGMENT = "velto_undelete_scanned_ntfs_files.segment";

// The entries go first, through delete_list_file, and then the list head, which
// velto_copy_ntfs_undelete_result allocates on its own with malloc.
void free_entries(struct mv_list_head *list) {
    if (list == nullptr)
        return;
    delete_list_file(list);
    free(list);
}

// Shared by every undelete of the process. Two setters fill it: one sets every field but reason,
// the other only reason, so they can be called in either order without undoing each other.
candidate_check installed_check;

// The entries of one record (its streams) all write every stream of it: a record is
// written once per operation, and its later entries share the outcome of that write. A
// record whose streams' whole-file checks read their written files (written_checks) waits
// for their answers before it counts; the next records are written meanwhile.
struct undelete_run {
    // Borrowed for the run, like target_dir; the run frees neither.
    const velto_ntfs_undelete_result_t *result;
    const char *target_dir;
    // A record is in this map once its outcome is final, and in waiting before that; it is not in
    // both at the same time.
    std::map<uint32_t, bool> records; // record -> written whole
    uint32_t total = 0;   // entries asked for
    uint32_t handled = 0; // entries tried so far
    uint32_t written = 0; // entries written whole
    ntfs_vouching vouching;
    // A record whose checks have not all answered.
    struct waiting_record {
        // Starts as the number of checks the record's write asked for; settle lowers it with each
        // answer and decides the record at 0.
        uint64_t left;    // checks still to answer
        bool failed;      // a stream failed or a check refused
        // Starts at 1 for the entry that caused the write. Entries of the same record met while it
        // waits add to it, and all of them are counted together when the record settles.
        uint32_t entries; // its entries tried so far
    };
    std::map<uint32_t, waiting_record> waiting;
    // Grows by exactly the checks each write asked for, in the order asked, so that a check's
    // number is its index here.
    std::vector<uint32_t> record_of_check; // by the check's number
};

// Does nothing without a session. With 4 entries asked for, 3 tried and 2 written whole, the
// session shows 2 and 0.75; without the cast the integer division would give 0 until the last
// entry.
void show_counts(const undelete_run &run) {
    // The count is what was written; the progress, what was tried.
    velto_session_t *s = global_vaz_velto_session;
    if (s != nullptr) {
        velto_session_set_result_num(s, run.written);
        velto_session_set_progress(s, static_cast<double>(run.handled) / run.total);
    }
}

// Counts the records whose checks have all answered (with wait, once all have): a refused
// stream is written as read, and its record counts as failed with its log line.
void settle(undelete_run &run, const bool wait) {
    // Without written checks no record enters waiting: undelete_entry settles each one as soon as
    // it is written.
    if (run.vouching.later == nullptr)
        return;
    for (const written_checks::answer &a : run.vouching.later->take(wait)) {
        // The lookup relies on undelete_entry having filled both record_of_check and waiting
        // before settle runs. The record is sure to be there, since it is erased only with the
        // last of its answers.
        auto w = run.waiting.find(run.record_of_check[a.number]);
        // The log line tells a check that a stop cut short from one that refused the content; both
        // make the record fail. A refusal without words of its own passes NULL for them.
        if (!a.whole) {
            if (a.stopped)
                report_not_whole(a.where.c_str(), a.written, a.declared, NOT_WHOLE_OTHER, nullptr,
                                 "the undelete was stopped before its whole-file check ended");
            else
                report_not_whole(a.where.c_str(), a.written, a.declared, NOT_WHOLE_NOT_ITS_KIND, nullptr,
                                 a.why.empty() ? nullptr : a.why.c_str());
            // The mark stays through later answers, so one refused stream fails the record even
            // when its other streams are whole.
            w->second.failed = true;
        } else if (!a.unverified.empty()) {
            // Counted, but a cluster of it lies in bytes its check could not verify.
            report_not_checked(a.where.c_str(), a.declared, UNVERIFIED_BY_CHECK, &a.unverified);
        }
        // A record with 3 checks passes here twice and is decided on its third answer.
        if (--w->second.left > 0)
            continue;
        // Taken, like the record number and the entry count, before the erase below makes w
        // invalid.
        const bool whole = !w->second.failed;
        // From here on, further entries of this record find its outcome in records and write
        // nothing.
        run.records.emplace(w->first, whole);
        // If 3 entries of the record were tried while it waited, written rises by 3 at once, or
        // not at all when the record failed.
        if (whole)
            run.written += w->second.entries;
        run.waiting.erase(w);
    }
}

// Takes one of three ways: a record already decided lends its outcome, a record still waiting
// gains one more entry, and a new record is written. number must be below file_num, which the
// callers check before the run.
void undelete_entry(undelete_run &run, uint32_t number) {
    const file_info_t *entry = run.result->file_info[number];
    // The record number, cut to 32 bits, is the key of both maps.
    const uint32_t record = static_cast<uint32_t>(entry->st_ino);
    // Counted whatever the outcome, so the progress moves on for failed and waiting entries too.
    run.handled++;
    auto known = run.records.find(record);
    auto waits = run.waiting.find(record);
    if (known != run.records.end()) {
        if (known->second)
            run.written++;
    } else if (waits != run.waiting.end()) {
        waits->second.entries++;
    } else {
        written_checks *later = run.vouching.later;
        // The count before and after the write tells how many checks this record asked for; the
        // streams do not report it themselves.
        const uint64_t asked = later != nullptr ? later->asked() : 0;
        const bool whole = velto_undelete_file(ntfs_dir_volume(run.result->dir_data), entry,
                                               run.target_dir, run.result->claims, &run.vouching) == 0;
        const uint64_t checks = later != nullptr ? later->asked() - asked : 0;
        // Appends the record once per check. When 5 checks were asked before and record 40 asks
        // for 2, indexes 5 and 6 both hold 40. This has to happen before the settle below, which
        // may already get their answers.
        run.record_of_check.resize(run.record_of_check.size() + checks, record);
        if (checks > 0) {
            // A stream that failed during the write is carried in as failed, so good answers from
            // the other streams cannot make the record whole.
            run.waiting.emplace(record, undelete_run::waiting_record{checks, !whole, 1});
        } else {
            // With nothing to wait for, the result of the write is final.
            run.records.emplace(record, whole);
            if (whole)
                run.written++;
        }
    }
    // Takes in the answers that are ready without waiting, so the shown count rises while later
    // records are being written.
    settle(run, false);
    show_counts(run);
}

// A stop request ends an undelete between two entries; what was written stays.
bool stop_requested(void) {
    // Without a session there is nothing to carry the request, and the undelete runs to its end.
    // The written checks get this function too.
    return global_vaz_velto_session != nullptr &&
           check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP);
}

// Writes the entries numbered numbers (or from on), each record's streams checked as they
// are written; what was written stays when a stop request ends it between two entries.
void undelete_entries(undelete_run &run, const uint32_t *numbers, const uint32_t count,
                      const uint32_t from) {
    // Clears refusals kept from an earlier operation, since report_failures puts the first one
    // into this run's error text.
    local_refusal_clear();
    run.vouching.check = installed_check;
    run.vouching.claims = run.result->claims;
    // Lives only as long as this call, while run belongs to the caller; that is why the pointer to
    // it is set to NULL again before returning.
    written_checks later(installed_check, stop_requested);
    // When it is not usable, later stays NULL, no checks are put off, and each record is decided
    // as it is written.
    if (later.usable())
        run.vouching.later = &later;
    // With numbers NULL, from 10 and count 3, entries 10, 11 and 12 are tried. After a stop,
    // handled stays below total.
    for (uint32_t k = 0; k < count && !stop_requested(); k++)
        undelete_entry(run, numbers != nullptr ? numbers[k] : from + k);
    // Runs after a stop as well. Records still waiting are not in written yet, and report_failures
    // would count their entries as failed.
    settle(run, true);
    run.vouching.later = nullptr;
    show_counts(run);
}

// The three undelete functions need all of these parts; listing needs only file_info.
bool usable(const velto_ntfs_undelete_result_t *result) {
    return result != nullptr && result->dir_data != nullptr && result->dir_list != nullptr &&
           result->file_info != nullptr;
}

// Resets both figures so that those of an earlier operation do not show while the first entry is
// being written.
void start_counting(void) {
    velto_session_t *s = global_vaz_velto_session;
    if (s == nullptr)
        return;
    velto_session_set_result_num(s, 0);
    velto_session_set_progress(s, 0.0);
}

// The incident is optional; a caller that passes NULL has only the returned count to go by.
void report(velto_incident_t *incident, const std::string &message, const char *function,
            uint32_t line) {
    if (incident != nullptr)
        set_velto_incident(incident, -1, message.c_str(), FILE_RESULT, function, line);
}

// The error of a path number that names no entry of the result.
std::string past_the_end(uint64_t number, uint32_t file_num) {
    return "The path number[" + std::to_string(number) + "] is past the end of the " +
           std::to_string(file_num) + " scanned files!";
}

// Entries that could not be written whole are reported with both counts.
void report_failures(velto_incident_t *incident, const undelete_run &run, const char *function) {
    // With 5 entries tried and 3 written the text reads "Failed to write 2 of 5", followed by the
    // first refusal if there was one. Entries that a stop left untried are not in handled, so they
    // do not count as failures.
    const std::string refused = local_refusal_first();
    if (run.written == run.handled)
        return;
    report(incident,
           "Failed to write " + std::to_string(run.handled - run.written) + " of " +
               std::to_string(run.handled) + " scanned files into the target directory!" +
               (refused.empty() ? std::string() : " " + refused + "."),
           function, __LINE__);
}

} // namespace

void velto_ntfs_undelete_set_candidate_check(const candidate_check_fn check, void *context,
                                             const candidate_batch_fn batch,
                                             const candidate_many_fn many,
                                             const candidate_file_fn file,
                                             const candidate_files_fn files,
                                             const candidate_answers_fn answers,
                                             const candidate_covered_fn covered,
                                             const candidate_files_covered_fn files_covered) {
    installed_check.check = check;
    installed_check.context = context;
    installed_check.batch = batch;
    installed_check.many = many;
    installed_check.file = file;
    installed_check.files = files;
    installed_check.answers = answers;
    installed_check.covered = covered;
    installed_check.files_covered = files_covered;
}

void velto_ntfs_undelete_set_refusal_reason(const candidate_reason_fn reason) {
    installed_check.reason = reason;
}

// A reference to the installed check itself, not a copy: later calls of the setters show through
// it.
const candidate_check &velto_ntfs_undelete_candidate_check(void) {
    return installed_check;
}

void velto_set_ntfs_scan_undelete_progress(const double progress) {
    if (global_vaz_velto_session != nullptr)
        velto_session_set_progress(global_vaz_velto_session, progress);
}

void velto_set_ntfs_scan_file_num(const uint32_t count) {
    if (global_vaz_velto_session != nullptr)
        velto_session_set_result_num(global_vaz_velto_session, count);
}

// Takes over claims on every path: freed on each failure, kept by the result on success. dir_data
// and dir_list stay the caller's; dir_data is only tested for NULL, and the entries of dir_list
// are copied, because the result opens a mount of its own and outlives the scan.
void velto_copy_ntfs_undelete_result(dir_data_t *dir_data, struct mv_list_head *dir_list,
                                     struct ntfs_claims *claims) {
    velto_session_t *s = global_vaz_velto_session;
    if (s == nullptr) {
        free_ntfs_claims(claims);
        return;
    }
    // Creates the error record if the session has none, so that the failures below have a place to
    // go.
    if (s->velto_incident == nullptr)
        s->velto_incident = new_velto_incident();
    if (s->scanned_disk == nullptr || s->scanned_partition == nullptr || dir_data == nullptr ||
        dir_list == nullptr) {
        set_velto_incident(s->velto_incident, -1, "empty pointer", FILE_RESULT,
                           "velto_copy_ntfs_undelete_result", __LINE__);
        free_ntfs_claims(claims);
        return;
    }
    reset_velto_incident(s->velto_incident);
    velto_ntfs_undelete_result_t *result = static_cast<velto_ntfs_undelete_result_t *>(
        calloc(1, sizeof(velto_ntfs_undelete_result_t)));
    dir_data_t *mount = static_cast<dir_data_t *>(calloc(1, sizeof(dir_data_t)));
    struct mv_list_head *list =
        static_cast<struct mv_list_head *>(malloc(sizeof(struct mv_list_head)));
    // The three allocations are tested together; free accepts NULL, so whichever succeeded are
    // released without further tests.
    if (result == nullptr || mount == nullptr || list == nullptr) {
        free(result);
        free(mount);
        free(list);
        set_velto_incident(s->velto_incident, -1, "malloc failed", FILE_RESULT,
                           "velto_copy_ntfs_undelete_result", __LINE__);
        free_ntfs_claims(claims);
        return;
    }
    INIT_MV_LIST_HEAD(list);
    // A result whose mount failed could neither undelete nor preview: none is installed.
    if (dir_partition_ntfs_init(s->scanned_disk, s->scanned_partition, mount, 0) !=
        DIR_PART_OK) {
        // The mount did not open, so its memory is freed without calling close; the failures
        // further down close it first.
        free(result);
        free(mount);
        free(list);
        set_velto_incident(s->velto_incident, -1,
                           "Can't open filesystem. Filesystem seems damaged.", FILE_RESULT,
                           "velto_copy_ntfs_undelete_result", __LINE__);
        free_ntfs_claims(claims);
        return;
    }
    uint32_t count = 0;
    struct mv_list_head *item;
    mv_list_for_each(item, dir_list) {
        count++;
    }
    // The extra slot keeps the request above zero bytes for an empty scan, where calloc may return
    // NULL and look like a lack of memory.
    result->file_info = static_cast<file_info_t **>(calloc(count + 1, sizeof(file_info_t *)));
    if (result->file_info == nullptr) {
        mount->close(mount);
        free(mount);
        free(list);
        free(result);
        set_velto_incident(s->velto_incident, -1, "malloc failed", FILE_RESULT,
                           "velto_copy_ntfs_undelete_result", __LINE__);
        free_ntfs_claims(claims);
        return;
    }
    uint32_t i = 0;
    mv_list_for_each(item, dir_list) {
        const file_info_t *src = mv_list_entry(item, file_info_t, list);
        file_info_t *copy = static_cast<file_info_t *>(MALLOC(sizeof(file_info_t)));
        *copy = *src;
        // The struct copy above also brought the source's name pointer and list links. The name
        // gets its own memory here and the links are set by the next line, so the two lists share
        // nothing through them. An entry without a name keeps NULL and is listed as "Noname-" with
        // its number.
        copy->name = src->name != nullptr ? strdup(src->name) : nullptr;
        mv_list_add_tail(&copy->list, list);
        // The list and the array point to the same entry: the list is what frees it, and the array
        // finds it by number. That number is its place in the scan's listing, from 0.
        result->file_info[i++] = copy;
    }
    // Once these fields are set, free_velto_ntfs_undelete_result releases everything, so the
    // failure below needs only that one call.
    result->dir_data = mount;
    result->dir_list = list;
    result->file_num = count;
    result->claims = claims;
    // The earlier result may be of another kind, so only its own free function can release it.
    // Without one, the new result is dropped and the earlier one stays installed.
    if (s->result != nullptr) {
        if (s->free_result == nullptr) {
            set_velto_incident(s->velto_incident, -1, "function pointer is empty", FILE_RESULT,
                               "velto_copy_ntfs_undelete_result", __LINE__);
            free_velto_ntfs_undelete_result(result);
            return;
        }
        s->free_result(s->result);
        s->result = nullptr;
    }
    // These three belong together: the next replacement passes the result to whatever free_result
    // holds.
    s->result_type = VELTO_RESULT_NTFS_UNDELETE;
    s->free_result = free_velto_ntfs_undelete_result;
    s->result = result;
}

// Takes void * to fit the session's free_result. The mount is closed before its struct is freed,
// and the entries are freed through the list, so for file_info only the array of pointers is left
// to free.
void free_velto_ntfs_undelete_result(void *p) {
    velto_ntfs_undelete_result_t *result = static_cast<velto_ntfs_undelete_result_t *>(p);
    if (result == nullptr)
        return;
    if (result->dir_data != nullptr) {
        if (result->dir_data->close != nullptr)
            result->dir_data->close(result->dir_data);
        free(result->dir_data);
    }
    free_entries(result->dir_list);
    free(result->file_info);
    free_ntfs_claims(result->claims);
    free(result);
}

// Fills up to count records, for which paths must have room, and returns how many it filled. The
// path_no of each is the number that the undelete functions take.
uint32_t list_scanned_ntfs_files(velto_path_t *paths, const uint32_t from, const uint32_t count,
                                 velto_incident_t *incident,
                                 const velto_ntfs_undelete_result_t *result) {
    if (incident != nullptr)
        reset_velto_incident(incident);
    if (result == nullptr || result->file_info == nullptr || paths == nullptr)
        return 0;
    uint32_t filled = 0;
    // The sum is made in 64 bits: from 10 with count 4294967295 would wrap to 9 in 32 bits and
    // list nothing, while here the loop runs to the last entry.
    for (uint64_t i = from; i < result->file_num && i < static_cast<uint64_t>(from) + count;
         i++) {
        const file_info_t *entry = result->file_info[i];
        velto_path_t *path = &paths[filled++];
        // Also ends the name: the memcpy below copies no terminating zero and relies on the zeros
        // left behind it.
        memset(path, 0, sizeof(*path));
        path->path_no = static_cast<uint32_t>(i);
        path->path_attrs = VELTO_PATH_ATTR_FILE;
        path->path_size = entry->st_size;
        // Goes through a signed type so that a time before 1970 keeps its sign: -1 is stored as
        // 18446744073709551615 and reads as -1 again when cast back to int64_t.
        path->last_modified =
            static_cast<uint64_t>(static_cast<int64_t>(entry->mv_mtime));
        path->inode = entry->st_ino;
        // Names are UTF-8 as libntfs-3g gives them; cut at a character boundary.
        size_t length = entry->name != nullptr ? strlen(entry->name) : 0;
        if (length > sizeof(path->path_fullname) - 1) {
            length = sizeof(path->path_fullname) - 1;
            // entry->name[length] is the first byte left out. If a 3-byte character starts 2 bytes
            // before the limit, that byte is its third; the loop steps back twice to the
            // character's first byte, and the whole character is dropped.
            while (length > 0 &&
                   (static_cast<unsigned char>(entry->name[length]) & 0xC0) == 0x80)
                length--;
        }
        // Covers a missing name as well as an empty one. The number in the made-up name is the
        // entry's path number, so such names differ from each other.
        if (length == 0)
            snprintf(path->path_fullname, sizeof(path->path_fullname), "Noname-%u.bin",
                     static_cast<unsigned int>(i));
        else
            memcpy(path->path_fullname, entry->name, length);
    }
    return filled;
}

uint32_t undelete_scanned_ntfs_files(const char *target_dir, const uint32_t *numbers,
                                     const uint32_t count, velto_incident_t *incident,
                                     const velto_ntfs_undelete_result_t *result) {
    const char *const function = "undelete_scanned_ntfs_files";
    if (incident != nullptr)
        reset_velto_incident(incident);
    // Returns 0 with the error record reset and no error set, unlike a number out of range.
    if (!usable(result) || target_dir == nullptr)
        return 0;
    // A number that names no entry fails the request before anything is written.
    for (uint32_t i = 0; i < count; i++) {
        if (numbers[i] >= result->file_num) {
            report(incident, past_the_end(numbers[i], result->file_num), function, __LINE__);
            return 0;
        }
    }
    // A number given more than once names one entry: it is copied and counted once.
    std::vector<uint32_t> chosen;
    chosen.reserve(count);
    {
        // The check above keeps every index within seen. The first appearance sets the order: 7,
        // 3, 7 becomes 7, 3, with a total of 2.
        std::vector<bool> seen(result->file_num, false);
        for (uint32_t i = 0; i < count; i++) {
            if (!seen[numbers[i]]) {
                seen[numbers[i]] = true;
                chosen.push_back(numbers[i]);
            }
        }
    }
    // Lent to the mount for this run only and set back to NULL afterwards, since the string
    // belongs to the caller.
    result->dir_data->local_dir = const_cast<char *>(target_dir);
    start_counting();
    // The values follow the order of undelete_run's members, so a member added or moved there must
    // be matched here and in the range function.
    undelete_run run{result, target_dir, {}, static_cast<uint32_t>(chosen.size()), 0, 0, {}, {}, {}};
    undelete_entries(run, chosen.data(), static_cast<uint32_t>(chosen.size()), 0);
    result->dir_data->local_dir = nullptr;
    report_failures(incident, run, function);
    return run.written;
}

uint32_t undelete_scanned_ntfs_specified_range_files(const char *target_dir, const uint32_t from,
                                                     const uint32_t count,
                                                     velto_incident_t *incident,
                                                     const velto_ntfs_undelete_result_t *result) {
    const char *const function = "undelete_scanned_ntfs_specified_range_files";
    if (incident != nullptr)
        reset_velto_incident(incident);
    if (!usable(result) || target_dir == nullptr)
        return 0;
    // Comes before the range test, so an empty request is no error even when from is past the last
    // entry.
    if (count == 0)
        return 0;
    // The range runs from its first number to the last entry at most; a first number past
    // the last entry names nothing.
    if (from >= result->file_num) {
        report(incident, past_the_end(from, result->file_num), function, __LINE__);
        return 0;
    }
    // from is below file_num here, so the subtraction cannot wrap, as from + count could. With 100
    // entries, from 90 and count 50, n is 10.
    const uint32_t n = count < result->file_num - from ? count : result->file_num - from;
    result->dir_data->local_dir = const_cast<char *>(target_dir);
    start_counting();
    undelete_run run{result, target_dir, {}, n, 0, 0, {}, {}, {}};
    undelete_entries(run, nullptr, n, from);
    result->dir_data->local_dir = nullptr;
    report_failures(incident, run, function);
    return run.written;
}

// Returns the bytes placed in buffer. Unlike the two copying functions it leaves the session's
// count and progress alone and sets no target directory on the mount.
uint32_t undelete_scanned_ntfs_file_to_buffer(const uint32_t number, char *buffer,
                                              const uint32_t size, velto_incident_t *incident,
                                              const velto_ntfs_undelete_result_t *result) {
    if (incident != nullptr)
        reset_velto_incident(incident);
    if (!usable(result) || buffer == nullptr)
        return 0;
    // A number past the last entry is answered as unreadable, never as an empty file.
    if (number >= result->file_num) {
        if (incident != nullptr)
            set_velto_incident(incident, -1, past_the_end(number, result->file_num).c_str(),
                               FILE_SEGMENT, "undelete_scanned_ntfs_file_to_buffer", __LINE__);
        return 0;
    }
    const char *failure = nullptr;
    int code = 0;
    const uint32_t placed = velto_undelete_file_to_buffer(
        ntfs_dir_volume(result->dir_data), result->file_info[number], buffer, size, &failure,
        &code, result->claims);
    // Any result of 0 bytes is reported, with the code and text handed back by the call, or the
    // fallback text when it gave none.
    if (placed == 0 && incident != nullptr)
        set_velto_incident(incident, code, failure != nullptr ? failure : "unknow error",
                           FILE_SEGMENT, "undelete_scanned_ntfs_file_to_buffer", __LINE__);
    return placed;
}

// velto_fat_undelete.cpp - the FAT and exFAT browsing result and its copies.
#include "browse/velto_fat_undelete.h"

#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "browse/exfat_dir.h"
#include "browse/fat_dir.h"
#include "browse/written_checks.h"
#include "core/log.h"
#include "core/not_whole.h"
#include "core/setdate.h"
#include "core/velto_session.h"

#define FAT_ERROR(incident, code, message)                                                    \
    set_velto_incident((incident), (code), (message), "velto_fat_undelete", __func__, __LINE__)

namespace {

const size_t PATH_LIMIT = 1022;

// The directories open on the recursive copy's path.
struct copy_guard_t {
    uint32_t inode[256];
    unsigned int depth;
    bool full() const { return depth >= 256; }
    bool holds(const uint32_t ino) const {
        for (unsigned int i = 0; i < depth; i++)
            if (inode[i] == ino)
                return true;
        return false;
    }
} copy_guard;

velto_session_t *session() { return global_vaz_velto_session; }

bool stop_requested() {
    return session() != nullptr && check_velto_session_flags(session(), VELTO_SESSION_FLAG_STOP);
}

bool is_exfat_reader(const dir_data_t *dir_data) { return dir_data->get_dir == exfat_dir; }

// The bounds of the walk that indexes a volume's first clusters.
const unsigned int INDEX_DEPTH_MAX = 64;
const size_t INDEX_FOLDERS_MAX = 65536;
const size_t INDEX_ENTRIES_MAX = 4u << 20;

// The check for the guesses past clusters in use, from the layer above.
candidate_check installed_check;

bool directory_at(const velto_session_t *s, dir_data_t *dir_data, const uint32_t inode) {
    return (is_exfat_reader(dir_data) ? exfat_is_dir : fat_is_dir)(
               s->scanned_disk, s->scanned_partition, dir_data, inode) != 0;
}

bool is_directory(const file_info_t *f) { return (f->st_mode & 0xF000) == 0x4000; }
bool is_regular(const file_info_t *f) { return (f->st_mode & 0xF000) == 0x8000; }
bool is_deleted(const file_info_t *f) { return (f->status & FILE_STATUS_DELETED) != 0; }
bool is_dot(const char *name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

bool passes(const file_info_t *f, const int filter) {
    if (filter == FAT_LISTPATHS_FILTER_DELETED)
        return is_deleted(f);
    if (filter == FAT_LISTPATHS_FILTER_NORMAL)
        return !is_deleted(f);
    return true;
}

struct mv_list_head *new_list() {
    struct mv_list_head *head = (struct mv_list_head *)MALLOC(sizeof(struct mv_list_head));
    INIT_MV_LIST_HEAD(head);
    return head;
}

void free_list(struct mv_list_head *head) {
    if (head != nullptr) {
        delete_list_file(head);
        free(head);
    }
}

std::string to_ansi(const char *utf8) {
    std::vector<char> out(strlen(utf8) * 2 + 8);
    code_convert(utf8, out.data(), out.size());
    return out.data();
}

// An entry name as one local path component in code page 936.
std::string local_name(const char *name) {
    const std::string ansi = to_ansi(name);
    std::vector<char> out(ansi.size() + 2);
    local_component(out.data(), ansi.c_str(), (unsigned int)ansi.size() + 1);
    return out.data();
}

// Appends "/" (unless at the root) and name to the current directory; false when the
// path would pass the limit. length receives the length to cut back to.
bool push_name(dir_data_t *dir_data, const std::string &name, size_t &length) {
    length = strlen(dir_data->current_directory);
    if (length + name.size() + 1 > PATH_LIMIT)
        return false;
    if (strcmp(dir_data->current_directory, "/") != 0)
        strcat(dir_data->current_directory, "/");
    strcat(dir_data->current_directory, name.c_str());
    return true;
}

// Every entry of the volume that names a first cluster, from a walk of every folder from
// the root, deleted ones included, each read while its first cluster still looks like a
// folder's (as a change of folder asks). Each folder is read once however many entries
// lead to it (two that share a first cluster, a folder that leads back to an ancestor),
// at most INDEX_DEPTH_MAX deep, and the walk stops after INDEX_FOLDERS_MAX folders or
// INDEX_ENTRIES_MAX entries (what it found is kept). NULL when stoppable and a stop was
// asked for.
first_cluster_index *index_first_clusters(disk_t *disk, const partition_t *partition,
                                          dir_data_t *dir_data, const bool stoppable) {
    first_cluster_index *index = new first_cluster_index();
    std::unordered_set<uint32_t> seen = {0};
    struct folder_to_read {
        uint32_t cluster;
        unsigned int depth;
        uint32_t folder; // in index->folders
    };
    std::vector<folder_to_read> folders = {{0, 0, 0}};
    size_t read = 0;
    while (!folders.empty() && read < INDEX_FOLDERS_MAX &&
           index->owners.size() < INDEX_ENTRIES_MAX) {
        if (stoppable && stop_requested()) {
            delete index;
            return nullptr;
        }
        const folder_to_read folder = folders.back();
        folders.pop_back();
        // A deleted folder whose first cluster another file took holds no entries now.
        if (folder.cluster != 0 &&
            (is_exfat_reader(dir_data) ? exfat_is_dir : fat_is_dir)(disk, partition, dir_data,
                                                                    folder.cluster) == 0)
            continue;
        read++;
        struct mv_list_head list;
        INIT_MV_LIST_HEAD(&list);
        dir_data->get_dir(disk, partition, dir_data, folder.cluster, &list);
        for (struct mv_list_head *p = list.next; p != &list; p = p->next) {
            const file_info_t *f = mv_list_entry(p, file_info_t, list);
            if (is_dot(f->name) || f->st_ino < 2)
                continue;
            index->add(f, folder.folder);
            if (!is_directory(f))
                continue;
            // Deeper than the bound, a folder's entries are not read: the index is not
            // the whole volume's.
            if (folder.depth + 1 >= INDEX_DEPTH_MAX) {
                if (seen.count(f->st_ino) == 0)
                    index->complete = false;
                continue;
            }
            if (seen.insert(f->st_ino).second)
                folders.push_back(
                    {f->st_ino, folder.depth + 1,
                     index->add_folder(index->folders[folder.folder] + "/" + f->name)});
        }
        delete_list_file(&list);
    }
    if (!folders.empty())
        index->complete = false;
    if (!index->complete)
        log_warning("The index of first clusters stops after %zu folders and %zu entries: "
                    "every deleted file read from now on counts as failed, since its clusters "
                    "may be claimed by an entry it could not hold.\n",
                    read, index->owners.size());
    index->seal();
    const bool decided =
        (is_exfat_reader(dir_data) ? exfat_decide_claims : fat_decide_claims)(
            disk, partition, dir_data, *index, stoppable ? stop_requested : nullptr);
    if (!decided || (stoppable && stop_requested())) {
        delete index;
        return nullptr;
    }
    return index;
}

// Held while a result's index is built and handed over: a preview may run beside a
// background copy, and the reader's index is set once, before any walk reads it.
std::mutex index_lock;

// Hands the result's reader the index of its volume's first clusters, once. A copy
// (stoppable) gives up at a stop, and then copies nothing; a preview always waits for it.
void index_volume(velto_fat_undelete_result_t *result, const bool stoppable) {
    const std::lock_guard<std::mutex> hold(index_lock);
    if (result->first_clusters_indexed != 0 || session() == nullptr)
        return;
    dir_data_t *dir_data = result->dir_data;
    first_cluster_index *index = index_first_clusters(
        session()->scanned_disk, session()->scanned_partition, dir_data, stoppable);
    if (index == nullptr)
        return;
    if (is_exfat_reader(dir_data))
        exfat_set_first_cluster_index(dir_data, index);
    else
        fat_dir_set_first_cluster_index(dir_data, index);
    result->first_clusters_indexed = 1;
}

// What one copy counts. A counting walk (count_only) goes through the same directories
// and entries as the copy, and counts the files it would copy without writing anything;
// the copy then tells its progress as the share of those files done.
// A file written whole whose whole-file check reads what was written (finish_local_file)
// counts once the check answers; the next files are written meanwhile.
struct copy_tally {
    uint32_t copied = 0;
    uint32_t failed = 0;
    uint32_t waiting = 0; // written, their checks not answered yet
    bool count_only = false;
    uint32_t files = 0; // count_only: the files found; a copy: the files counted first (0: none)
    const velto_fat_undelete_result_t *result = nullptr; // whose on_progress is told
    written_checks *later = nullptr;
};

void show_tally(const copy_tally &t) {
    if (session() != nullptr)
        velto_session_set_result_num(session(), t.copied);
    if (t.files != 0 && t.result != nullptr && t.result->on_progress != nullptr) {
        const uint32_t done = t.copied + t.failed + t.waiting;
        t.result->on_progress(t.result->progress_context,
                              done >= t.files ? 1.0 : (double)done / t.files);
    }
}

// How a refused file was written, and what its check met, as its line gives them (empty:
// nothing to add).
std::string refusal_detail(const written_checks::answer &a) {
    if (a.why.empty())
        return a.detail != nullptr ? a.detail : "";
    return a.detail != nullptr ? std::string(a.detail) + "; " + a.why : a.why;
}

// Counts the files whose checks have answered (with wait, once all have): a refused file
// stays as written, and counts as failed with its log line.
void settle(copy_tally &t, const bool wait) {
    if (t.later == nullptr)
        return;
    for (const written_checks::answer &a : t.later->take(wait)) {
        t.waiting--;
        if (a.whole) {
            t.copied++;
            // Counted, but a cluster of it lies in bytes its check could not verify.
            if (!a.unverified.empty())
                report_not_checked(a.where.c_str(), a.declared, UNVERIFIED_BY_CHECK, &a.unverified);
            continue;
        }
        t.failed++;
        if (a.stopped)
            report_not_whole(a.where.c_str(), a.written, a.declared, NOT_WHOLE_OTHER, nullptr,
                             "the undelete was stopped before its whole-file check ended");
        else {
            const std::string detail = refusal_detail(a);
            report_not_whole(a.where.c_str(), a.written, a.declared, NOT_WHOLE_NOT_ITS_KIND, nullptr,
                             detail.empty() ? nullptr : detail.c_str());
        }
    }
}

void copy_file(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
               const file_info_t *f, copy_tally &t) {
    if (t.count_only) {
        t.files++;
        return;
    }
    const int copied = dir_data->copy_file(disk, partition, dir_data, f);
    if (copied == 0)
        t.copied++;
    else if (copied == 1 && t.later != nullptr)
        t.waiting++;
    else
        t.failed++;
    settle(t, false);
    show_tally(t);
}

void velto_copy_dir(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                    const file_info_t *dir, copy_tally &t) {
    if (stop_requested() || dir_data->get_dir == nullptr || dir_data->copy_file == nullptr)
        return;
    if (copy_guard.full())
        return;
    copy_guard.inode[copy_guard.depth++] = dir->st_ino;
    char *local =
        t.count_only ? nullptr : mkdir_local(dir_data->local_dir, dir_data->current_directory);
    struct mv_list_head list;
    INIT_MV_LIST_HEAD(&list);
    dir_data->get_dir(disk, partition, dir_data, dir->st_ino, &list);
    for (struct mv_list_head *p = list.next; p != &list && !stop_requested(); p = p->next) {
        const file_info_t *f = mv_list_entry(p, file_info_t, list);
        if (is_dot(f->name))
            continue;
        size_t length;
        if (!push_name(dir_data, local_name(f->name), length))
            continue;
        if (is_directory(f)) {
            if (f->st_ino > 1 && !copy_guard.holds(f->st_ino))
                velto_copy_dir(disk, partition, dir_data, f, t);
        } else if (is_regular(f)) {
            copy_file(disk, partition, dir_data, f, t);
        }
        dir_data->current_directory[length] = '\0';
    }
    delete_list_file(&list);
    if (local != nullptr)
        set_date_local(dir_data->local_dir, local, dir->mv_atime, dir->mv_mtime);
    free(local);
    copy_guard.depth--;
}

// One entry of the current directory. A directory entry whose first cluster is 0 or 1
// would stand for the root: it is not copied.
void velto_recovery_fat_list(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                             const file_info_t *f, copy_tally &t) {
    size_t length;
    if (!push_name(dir_data, local_name(f->name), length))
        return;
    if (is_directory(f)) {
        if (f->st_ino > 1)
            velto_copy_dir(disk, partition, dir_data, f, t);
    } else if (is_regular(f)) {
        copy_file(disk, partition, dir_data, f, t);
    }
    dir_data->current_directory[length] = '\0';
}

// Copies the entries of the current directory that chosen accepts. With an on_progress
// to tell, a counting walk over the same entries comes first.
template <typename Chosen>
void copy_entries(velto_fat_undelete_result_t *result, const Chosen &chosen, copy_tally &t) {
    disk_t *disk = session()->scanned_disk;
    const partition_t *partition = session()->scanned_partition;
    const not_whole_counts before = not_whole_reported();
    auto walk = [&](copy_tally &tally) {
        // A stop ends the copy before its next entry, at this level too.
        for (struct mv_list_head *p = result->dir_list->next;
             p != result->dir_list && !stop_requested(); p = p->next) {
            const file_info_t *f = mv_list_entry(p, file_info_t, list);
            if (!is_dot(f->name) && chosen(f))
                velto_recovery_fat_list(disk, partition, result->dir_data, f, tally);
        }
    };
    t.result = result;
    if (result->on_progress != nullptr) {
        copy_tally counting;
        counting.count_only = true;
        walk(counting);
        t.files = counting.files;
    }
    // The whole-file checks that the claims left to the written files run on a thread of
    // their own while the next files are written.
    written_checks later(installed_check, stop_requested);
    t.later = later.usable() ? &later : nullptr;
    fat_copy_check_later(t.later);
    walk(t);
    fat_copy_check_later(nullptr);
    settle(t, true);
    t.later = nullptr;
    show_tally(t);
    // The totals: the files counted as written (of them, those no check verified whole)
    // and those counted as failed, each named on a line of its own above.
    const not_whole_counts after = not_whole_reported();
    report_not_whole_totals(t.copied, after.not_checked - before.not_checked, t.failed);
}

// The local names of one copy: the target directory as given (code page 936) and the
// current directory converted to it, the current directory put back at the end.
class copy_scope {
public:
    copy_scope(dir_data_t *dir_data, const char *target_dir) : dir_data_(dir_data) {
        local_refusal_clear();
        memcpy(saved_, dir_data->current_directory, sizeof(saved_));
        free(dir_data->local_dir);
        const std::string target = target_dir != nullptr ? target_dir : ".";
        dir_data->local_dir = (char *)MALLOC(target.size() + 1);
        memcpy(dir_data->local_dir, target.c_str(), target.size() + 1);
        const std::string current = to_ansi(saved_);
        snprintf(dir_data->current_directory, sizeof(dir_data->current_directory), "%s",
                 current.c_str());
    }
    ~copy_scope() { memcpy(dir_data_->current_directory, saved_, sizeof(saved_)); }

private:
    dir_data_t *dir_data_;
    char saved_[1024];
};

// The end of a copy: what it could not write is reported with the counts.
void report_failures(velto_fat_undelete_result_t *result, velto_incident_t *incident,
                     const uint32_t copied, const uint32_t failed, const char *function) {
    result->failed_files = failed;
    const std::string refused = local_refusal_first();
    if (failed == 0)
        return;
    std::string message = "Failed to write " + std::to_string(failed) + " of " +
                          std::to_string(copied + failed) +
                          " deleted files into the target directory!";
    if (!refused.empty())
        message += " " + refused + ".";
    set_velto_incident(incident, -1, message.c_str(), "velto_fat_undelete", function, __LINE__);
}

bool usable(const velto_fat_undelete_result_t *result) {
    return result != nullptr && result->dir_data != nullptr && result->dir_list != nullptr;
}

void close_paths_db(velto_fat_undelete_result_t *result) {
    free(result->fat_paths_db_filename);
    result->fat_paths_db_filename = nullptr;
    if (result->fat_paths_db != nullptr && result->close_db != nullptr)
        result->close_db(result->fat_paths_db);
    result->fat_paths_db = nullptr;
    result->close_db = nullptr;
}

bool is_fat_kind() {
    return session() != nullptr && (session()->result_type == VELTO_RESULT_FAT_UNDELETE ||
                                    session()->result_type == VELTO_RESULT_SUIT);
}

struct buffer_sink {
    char *buffer;
    uint32_t size;
    uint32_t used;
    bool overflow;
};

// The bytes a buffer_sink holds, as a candidate_source.
bool from_buffer(void *source_context, file_piece_sink sink, void *sink_context) {
    const buffer_sink *s = (const buffer_sink *)source_context;
    return sink(sink_context, s->buffer, s->used);
}

bool to_buffer(void *context, const char *data, const uint32_t length) {
    buffer_sink *s = (buffer_sink *)context;
    if ((uint64_t)s->used + length > s->size) {
        s->overflow = true;
        return false;
    }
    memcpy(s->buffer + s->used, data, length);
    s->used += length;
    return true;
}

} // namespace

void velto_fat_undelete_set_candidate_check(const candidate_check_fn check, void *context,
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

void velto_fat_undelete_set_refusal_reason(const candidate_reason_fn reason) {
    installed_check.reason = reason;
}

void code_convert(const char *utf8, char *out, const size_t out_size) {
    if (out_size == 0)
        return;
    out[0] = '\0';
    const size_t length = strlen(utf8);
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    bool ok = false;
    if (cd != (iconv_t)-1) {
        char *src = const_cast<char *>(utf8);
        size_t src_left = length;
        char *dst = out;
        size_t dst_left = out_size - 1;
        ok = iconv(cd, &src, &src_left, &dst, &dst_left) != (size_t)-1 && src_left == 0;
        *dst = '\0';
        iconv_close(cd);
    }
    if (!ok)
        snprintf(out, out_size, "%s", utf8);
}

void velto_session_init_fat_undelete_result(void) {
    velto_session_t *s = session();
    if (s == nullptr)
        return;
    if (s->velto_incident == nullptr)
        s->velto_incident = new_velto_incident();
    reset_velto_incident(s->velto_incident);
    if (s->result != nullptr) {
        if (s->free_result == nullptr) {
            FAT_ERROR(s->velto_incident, -1, "function pointer is empty");
            return;
        }
        void *old = s->result;
        void (*free_old)(void *) = s->free_result;
        s->result = nullptr;
        s->free_result = nullptr;
        s->result_type = VELTO_RESULT_NONE;
        free_old(old);
    }
    dir_data_t *dir_data = (dir_data_t *)MALLOC(sizeof(dir_data_t));
    const dir_partition_t rc =
        s->scanned_partition == nullptr || s->scanned_disk == nullptr ? DIR_PART_EIO
        : s->scanned_partition->upart_type == UP_EXFAT
            ? dir_partition_exfat_init(s->scanned_disk, s->scanned_partition, dir_data, 0)
            : dir_partition_fat_init(s->scanned_disk, s->scanned_partition, dir_data, 0);
    if (rc != DIR_PART_OK) {
        // Nothing is installed: no later call can use a reader that never opened.
        free(dir_data);
        FAT_ERROR(s->velto_incident, -1, "init failed");
        return;
    }
    if (is_exfat_reader(dir_data))
        exfat_set_candidate_check(dir_data, installed_check);
    else
        fat_dir_set_candidate_check(dir_data, installed_check);
    const int table = is_exfat_reader(dir_data)
                          ? exfat_table_readable(s->scanned_disk, s->scanned_partition, dir_data)
                          : fat_table_readable(s->scanned_disk, s->scanned_partition, dir_data);
    if (table == 0) {
        // A volume cut short, or unreadable where its allocation table lies: listing it
        // would show an empty or broken volume.
        dir_data->close(dir_data);
        free(dir_data);
        FAT_ERROR(s->velto_incident, -1, "The FAT of the partition cannot be read!");
        return;
    }
    velto_fat_undelete_result_t *result =
        (velto_fat_undelete_result_t *)MALLOC(sizeof(velto_fat_undelete_result_t));
    result->dir_data = dir_data;
    result->first_clusters_indexed = 0;
    result->dir_list = new_list();
    result->on_progress = nullptr;
    result->progress_context = nullptr;
    dir_data->get_dir(s->scanned_disk, s->scanned_partition, dir_data, dir_data->current_inode,
                      result->dir_list);
    s->result = result;
    s->free_result = velto_session_free_velto_fat_undelete_result;
    s->result_type = VELTO_RESULT_FAT_UNDELETE;
}

void velto_session_set_fat_current_inode(const uint32_t inode, const char *directory,
                                         velto_fat_undelete_result_t *result) {
    velto_session_t *s = session();
    if (s == nullptr)
        return;
    reset_velto_incident(s->velto_incident);
    if (!usable(result)) {
        FAT_ERROR(s->velto_incident, -1, "empty pointer");
        return;
    }
    dir_data_t *dir_data = result->dir_data;
    if (!directory_at(s, dir_data, inode)) {
        const std::string message = "The inode " + std::to_string(inode) +
                                    " is not a directory of the partition!";
        FAT_ERROR(s->velto_incident, -1, message.c_str());
        return;
    }
    dir_data->current_inode = inode;
    snprintf(dir_data->current_directory, sizeof(dir_data->current_directory), "%s",
             directory != nullptr ? directory : "/");
    free_list(result->dir_list);
    result->dir_list = new_list();
    dir_data->get_dir(s->scanned_disk, s->scanned_partition, dir_data, inode, result->dir_list);
}

int velto_fat_is_directory(const uint32_t inode, velto_fat_undelete_result_t *result) {
    velto_session_t *s = session();
    if (s == nullptr || !usable(result))
        return 0;
    return directory_at(s, result->dir_data, inode) ? 1 : 0;
}

void get_infos_about_fat_current_directory(uint32_t *inode, char *directory,
                                           const uint32_t length, uint32_t *all,
                                           uint32_t *deleted, velto_incident_t *incident,
                                           velto_fat_undelete_result_t *result) {
    if (incident != nullptr)
        reset_velto_incident(incident);
    *all = 0;
    *deleted = 0;
    if (!usable(result)) {
        *inode = 0;
        if (length > 0)
            directory[0] = '\0';
        return;
    }
    *inode = result->dir_data->current_inode;
    if (length > 0)
        snprintf(directory, length, "%s", result->dir_data->current_directory);
    for (struct mv_list_head *p = result->dir_list->next; p != result->dir_list; p = p->next) {
        (*all)++;
        if (is_deleted(mv_list_entry(p, file_info_t, list)))
            (*deleted)++;
    }
}

uint32_t list_paths_in_fat_current_directory(velto_path_t *paths, const int filter,
                                             const uint32_t from, const uint32_t count,
                                             velto_incident_t *incident) {
    if (incident != nullptr)
        reset_velto_incident(incident);
    if (!is_fat_kind() || session()->result_type != VELTO_RESULT_FAT_UNDELETE)
        return 0;
    velto_fat_undelete_result_t *result = (velto_fat_undelete_result_t *)session()->result;
    if (!usable(result))
        return 0;
    const char *current = result->dir_data->current_directory;
    const bool at_root = current[0] == '\0' || strcmp(current, "/") == 0;
    const uint64_t end = (uint64_t)from + count;
    uint64_t number = 0;
    uint32_t filled = 0;
    for (struct mv_list_head *p = result->dir_list->next; p != result->dir_list && number < end;
         p = p->next) {
        const file_info_t *f = mv_list_entry(p, file_info_t, list);
        if (!passes(f, filter))
            continue;
        if (number++ < from)
            continue;
        velto_path_t *path = &paths[filled++];
        memset(path, 0, sizeof(*path));
        path->path_no = (uint32_t)(number - 1);
        path->path_attrs = (is_directory(f) ? VELTO_PATH_ATTR_DIRECTORY : VELTO_PATH_ATTR_FILE) |
                           (is_deleted(f) ? VELTO_PATH_ATTR_DELETED : 0);
        path->path_size = f->st_size;
        path->last_modified = (uint64_t)(int64_t)f->mv_mtime;
        path->inode = f->st_ino;
        const std::string full = std::string(at_root ? "" : current) + "/" + f->name;
        size_t keep = full.size() < sizeof(path->path_fullname) ? full.size()
                                                                : sizeof(path->path_fullname) - 1;
        // Cut at a character boundary, so the text stays UTF-8.
        while (keep < full.size() && keep > 0 && ((unsigned char)full[keep] & 0xC0) == 0x80)
            keep--;
        memcpy(path->path_fullname, full.data(), keep);
        path->path_fullname[keep] = '\0';
    }
    return filled;
}

uint32_t undelete_all_paths_in_fat_current_directory(const char *target_dir, const int filter,
                                                     velto_incident_t *incident,
                                                     velto_fat_undelete_result_t *result) {
    if (incident != nullptr)
        reset_velto_incident(incident);
    if (!usable(result) || session() == nullptr)
        return 0;
    result->failed_files = 0;
    index_volume(result, true);
    copy_tally t;
    copy_scope scope(result->dir_data, target_dir);
    copy_entries(result, [filter](const file_info_t *f) { return passes(f, filter); }, t);
    log_info("Copy done! %u ok, %u failed", t.copied, t.failed);
    report_failures(result, incident, t.copied, t.failed, __func__);
    return t.copied;
}

uint32_t undelete_paths_in_fat_current_directory(const char *target_dir,
                                                 const uint32_t *clusters, const uint32_t n,
                                                 velto_incident_t *incident,
                                                 velto_fat_undelete_result_t *result) {
    if (incident != nullptr)
        reset_velto_incident(incident);
    if (!usable(result) || session() == nullptr)
        return 0;
    result->failed_files = 0;
    const std::unordered_set<uint32_t> chosen(clusters, clusters + n);
    std::unordered_set<uint32_t> present;
    for (struct mv_list_head *p = result->dir_list->next; p != result->dir_list; p = p->next) {
        const file_info_t *f = mv_list_entry(p, file_info_t, list);
        if (!is_dot(f->name))
            present.insert(f->st_ino);
    }
    // Every value must name an entry: a stale or mistyped inode is not silently skipped.
    for (uint32_t i = 0; i < n; i++) {
        if (present.count(clusters[i]) == 0) {
            const std::string message = "The inode " + std::to_string(clusters[i]) +
                                        " is not an entry of the current directory!";
            FAT_ERROR(incident, -1, message.c_str());
            return 0;
        }
    }
    velto_session_set_result_num(session(), 0);
    velto_session_set_progress(session(), 0.0);
    index_volume(result, true);
    copy_tally t;
    copy_scope scope(result->dir_data, target_dir);
    copy_entries(result, [&chosen](const file_info_t *f) { return chosen.count(f->st_ino) != 0; },
                 t);
    report_failures(result, incident, t.copied, t.failed, __func__);
    return t.copied;
}

uint32_t undelete_fat_file_to_buffer(const uint32_t inode, char *buffer, const uint32_t size,
                                     velto_incident_t *incident,
                                     velto_fat_undelete_result_t *result) {
    if (incident != nullptr)
        reset_velto_incident(incident);
    velto_incident_t scratch;
    if (incident == nullptr)
        incident = &scratch;
    if (!usable(result) || session() == nullptr) {
        FAT_ERROR(incident, -1, "empty pointer");
        return 0;
    }
    const file_info_t *file = nullptr;
    for (struct mv_list_head *p = result->dir_list->next; p != result->dir_list && file == nullptr;
         p = p->next)
        if (mv_list_entry(p, file_info_t, list)->st_ino == inode)
            file = mv_list_entry(p, file_info_t, list);
    if (file == nullptr) {
        FAT_ERROR(incident, -1, "no entry of the current directory has this inode");
        return 0;
    }
    if (!is_regular(file)) {
        FAT_ERROR(incident, -1, "file type mismatch, inode must point to file ");
        return 0;
    }
    index_volume(result, false);
    disk_t *disk = session()->scanned_disk;
    const partition_t *partition = session()->scanned_partition;
    const dir_data_t *dir_data = result->dir_data;
    buffer_sink sink = {buffer, size, 0, false};
    walk_outcome why;
    int rc;
    if (is_exfat_reader(dir_data)) {
        const struct exfat_dir_struct *ls = (const struct exfat_dir_struct *)dir_data->private_dir_data;
        rc = exfat_walk_file(disk, partition, ls, file, to_buffer, &sink, &why);
    } else {
        const struct fat_dir_struct *ls = (const struct fat_dir_struct *)dir_data->private_dir_data;
        fat_geometry g;
        if (!fat_geometry_of(disk, partition, ls->boot_sector, g)) {
            FAT_ERROR(incident, -1, "bad FAT geometry");
            return 0;
        }
        log_trace("fat_copy dst=%s first_cluster=%u (%llu) size=%lu\n", "", file->st_ino,
                  (unsigned long long)(file->st_ino >= 2 ? (fat_cluster_offset(g, file->st_ino) - g.part_offset) / g.sector_size : 0),
                  (unsigned long)(uint32_t)file->st_size);
        rc = fat_walk_file(disk, partition, g, file->st_ino, (uint32_t)file->st_size, to_buffer,
                           &sink, is_deleted(file), ls->guess, ls->owners, file, &why);
    }
    // What the claims left to the check of the bytes read is asked of them here.
    if (rc == 0 && why.check_written && !sink.overflow &&
        (why.written_check.check == nullptr ||
         !why.written_check.check(why.written_check.context, sink.used, from_buffer, &sink)))
        rc = 1;
    if (sink.overflow) {
        FAT_ERROR(incident, -100, "insufficient buff");
        return 0;
    }
    if (rc != 0) {
        FAT_ERROR(incident, -1, "the file's clusters could not all be read");
        return 0;
    }
    return sink.used;
}

void velto_session_free_fat_paths_db(velto_fat_undelete_result_t *result) {
    velto_session_t *s = session();
    if (s == nullptr)
        return;
    if (!is_fat_kind()) {
        FAT_ERROR(s->velto_incident, -1, "The result type of session NOT fat!");
        return;
    }
    if (result != nullptr)
        close_paths_db(result);
    reset_velto_incident(s->velto_incident);
}

void velto_session_set_fat_paths_db(const char *filename, void *handle, int (*close_db)(void *),
                                    velto_fat_undelete_result_t *result) {
    velto_session_t *s = session();
    if (s == nullptr)
        return;
    velto_session_free_fat_paths_db(result);
    if (s->velto_incident->error_code != 0)
        return;
    if (result == nullptr || handle == nullptr || close_db == nullptr) {
        FAT_ERROR(s->velto_incident, -1, "The parameters 'fat_paths_db' or 'close_db' is NULL!");
        return;
    }
    result->fat_paths_db = handle;
    result->close_db = close_db;
    if (filename != nullptr) {
        result->fat_paths_db_filename = (char *)MALLOC(strlen(filename) + 1);
        strcpy(result->fat_paths_db_filename, filename);
    }
}

void velto_session_free_velto_fat_undelete_result(void *data) {
    // The session calls this only for its own FAT result (it has already cleared its kind
    // when it does), so the result is freed whatever the kind says now.
    velto_fat_undelete_result_t *result = (velto_fat_undelete_result_t *)data;
    if (result == nullptr)
        return;
    if (result->dir_data != nullptr) {
        if (result->dir_data->close != nullptr)
            result->dir_data->close(result->dir_data);
        free(result->dir_data->local_dir);
        free(result->dir_data);
    }
    free_list(result->dir_list);
    close_paths_db(result);
    free(result);
}

// velto_ntfs_undelete.cpp - the NTFS scan result: building, freeing, listing, undelete.
#include "browse/velto_ntfs_undelete.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "browse/ntfs_dir.h"
#include "browse/ntfs_vaz.h"
#include "core/log.h"
#include "core/velto_session.h"

namespace {

const char *const FILE_RESULT = "velto_ntfs_undelete";
const char *const FILE_SEGMENT = "velto_undelete_scanned_ntfs_files.segment";

void free_entries(struct mv_list_head *list) {
    if (list == nullptr)
        return;
    delete_list_file(list);
    free(list);
}

// Writes one entry per record: the entries of one record (its streams) all write every
// stream of it, so a record written once in this operation is not written again.
bool undelete_entry(const velto_ntfs_undelete_result_t *result, uint32_t number,
                    const char *target_dir, std::set<uint32_t> &done) {
    if (number >= result->file_num)
        return false;
    const file_info_t *entry = result->file_info[number];
    if (done.count(entry->st_ino) != 0)
        return true;
    if (velto_undelete_file(ntfs_dir_volume(result->dir_data), entry, target_dir) < 0)
        return false;
    done.insert(entry->st_ino);
    return true;
}

// A stop request ends an undelete between two entries; what was written stays.
bool stop_requested(void) {
    return global_vaz_velto_session != nullptr &&
           check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP);
}

bool usable(const velto_ntfs_undelete_result_t *result) {
    return result != nullptr && result->dir_data != nullptr && result->dir_list != nullptr &&
           result->file_info != nullptr;
}

void count_one(uint32_t count) {
    velto_session_t *s = global_vaz_velto_session;
    if (s == nullptr)
        return;
    const uint32_t n = velto_session_get_result_num(s) + 1;
    velto_session_set_result_num(s, n);
    velto_session_set_progress(s, count == 0 ? 0.0 : static_cast<double>(n) / count);
}

void start_counting(void) {
    velto_session_t *s = global_vaz_velto_session;
    if (s == nullptr)
        return;
    velto_session_set_result_num(s, 0);
    velto_session_set_progress(s, 0.0);
}

} // namespace

void velto_set_ntfs_scan_undelete_progress(const double progress) {
    if (global_vaz_velto_session != nullptr)
        velto_session_set_progress(global_vaz_velto_session, progress);
}

void velto_set_ntfs_scan_file_num(const uint32_t count) {
    if (global_vaz_velto_session != nullptr)
        velto_session_set_result_num(global_vaz_velto_session, count);
}

void velto_copy_ntfs_undelete_result(dir_data_t *dir_data, struct mv_list_head *dir_list) {
    velto_session_t *s = global_vaz_velto_session;
    if (s == nullptr)
        return;
    if (s->velto_incident == nullptr)
        s->velto_incident = new_velto_incident();
    if (s->scanned_disk == nullptr || s->scanned_partition == nullptr || dir_data == nullptr ||
        dir_list == nullptr) {
        set_velto_incident(s->velto_incident, -1, "empty pointer", FILE_RESULT,
                           "velto_copy_ntfs_undelete_result", __LINE__);
        return;
    }
    reset_velto_incident(s->velto_incident);
    velto_ntfs_undelete_result_t *result = static_cast<velto_ntfs_undelete_result_t *>(
        calloc(1, sizeof(velto_ntfs_undelete_result_t)));
    dir_data_t *mount = static_cast<dir_data_t *>(calloc(1, sizeof(dir_data_t)));
    struct mv_list_head *list =
        static_cast<struct mv_list_head *>(malloc(sizeof(struct mv_list_head)));
    if (result == nullptr || mount == nullptr || list == nullptr) {
        free(result);
        free(mount);
        free(list);
        set_velto_incident(s->velto_incident, -1, "malloc failed", FILE_RESULT,
                           "velto_copy_ntfs_undelete_result", __LINE__);
        return;
    }
    INIT_MV_LIST_HEAD(list);
    // A result whose mount failed could neither undelete nor preview: none is installed.
    if (dir_partition_ntfs_init(s->scanned_disk, s->scanned_partition, mount, 0) !=
        DIR_PART_OK) {
        free(result);
        free(mount);
        free(list);
        set_velto_incident(s->velto_incident, -1,
                           "Can't open filesystem. Filesystem seems damaged.", FILE_RESULT,
                           "velto_copy_ntfs_undelete_result", __LINE__);
        return;
    }
    uint32_t count = 0;
    struct mv_list_head *item;
    mv_list_for_each(item, dir_list) {
        count++;
    }
    result->file_info = static_cast<file_info_t **>(calloc(count + 1, sizeof(file_info_t *)));
    if (result->file_info == nullptr) {
        mount->close(mount);
        free(mount);
        free(list);
        free(result);
        set_velto_incident(s->velto_incident, -1, "malloc failed", FILE_RESULT,
                           "velto_copy_ntfs_undelete_result", __LINE__);
        return;
    }
    uint32_t i = 0;
    mv_list_for_each(item, dir_list) {
        const file_info_t *src = mv_list_entry(item, file_info_t, list);
        file_info_t *copy = static_cast<file_info_t *>(MALLOC(sizeof(file_info_t)));
        *copy = *src;
        copy->name = src->name != nullptr ? strdup(src->name) : nullptr;
        mv_list_add_tail(&copy->list, list);
        result->file_info[i++] = copy;
    }
    result->dir_data = mount;
    result->dir_list = list;
    result->file_num = count;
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
    s->result_type = VELTO_RESULT_NTFS_UNDELETE;
    s->free_result = free_velto_ntfs_undelete_result;
    s->result = result;
}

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
    free(result);
}

uint32_t list_scanned_ntfs_files(velto_path_t *paths, const uint32_t from, const uint32_t count,
                                 velto_incident_t *incident,
                                 const velto_ntfs_undelete_result_t *result) {
    if (incident != nullptr)
        reset_velto_incident(incident);
    if (result == nullptr || result->file_info == nullptr || paths == nullptr)
        return 0;
    uint32_t filled = 0;
    for (uint64_t i = from; i < result->file_num && i < static_cast<uint64_t>(from) + count;
         i++) {
        const file_info_t *entry = result->file_info[i];
        velto_path_t *path = &paths[filled++];
        memset(path, 0, sizeof(*path));
        path->path_no = static_cast<uint32_t>(i);
        path->path_attrs = VELTO_PATH_ATTR_FILE;
        path->path_size = entry->st_size;
        path->last_modified =
            static_cast<uint64_t>(static_cast<int64_t>(entry->mv_mtime));
        path->inode = entry->st_ino;
        // Names are UTF-8 as libntfs-3g gives them; cut at a character boundary.
        size_t length = entry->name != nullptr ? strlen(entry->name) : 0;
        if (length > sizeof(path->path_fullname) - 1) {
            length = sizeof(path->path_fullname) - 1;
            while (length > 0 &&
                   (static_cast<unsigned char>(entry->name[length]) & 0xC0) == 0x80)
                length--;
        }
        if (length == 0)
            snprintf(path->path_fullname, sizeof(path->path_fullname), "Noname-%u.bin",
                     static_cast<unsigned int>(i));
        else
            memcpy(path->path_fullname, entry->name, length);
    }
    return filled;
}

uint32_t undelete_scanned_ntfs_files(const char *target_dir, const uint32_t *numbers,
                                     const uint32_t count, velto_incident_t *,
                                     const velto_ntfs_undelete_result_t *result) {
    if (!usable(result) || target_dir == nullptr)
        return 0;
    result->dir_data->local_dir = const_cast<char *>(target_dir);
    start_counting();
    std::set<uint32_t> done;
    uint32_t written = 0;
    for (uint32_t i = 0; i < count && !stop_requested(); i++) {
        if (undelete_entry(result, numbers[i], target_dir, done))
            written++;
        count_one(count);
    }
    result->dir_data->local_dir = nullptr;
    return written;
}

uint32_t undelete_scanned_ntfs_specified_range_files(const char *target_dir, const uint32_t from,
                                                     const uint32_t count,
                                                     velto_incident_t *,
                                                     const velto_ntfs_undelete_result_t *result) {
    if (!usable(result) || target_dir == nullptr)
        return 0;
    if (static_cast<uint64_t>(from) + count > 0xFFFFFFFFull + 1)
        return 0;
    result->dir_data->local_dir = const_cast<char *>(target_dir);
    start_counting();
    std::set<uint32_t> done;
    uint32_t written = 0;
    for (uint64_t n = from; n < static_cast<uint64_t>(from) + count && !stop_requested(); n++) {
        if (n >= result->file_num) {
            // Past the last entry nothing more can be written: count the rest at once.
            velto_session_t *s = global_vaz_velto_session;
            if (s != nullptr) {
                velto_session_set_result_num(s, count);
                velto_session_set_progress(s, 1.0);
            }
            break;
        }
        if (undelete_entry(result, static_cast<uint32_t>(n), target_dir, done))
            written++;
        count_one(count);
    }
    result->dir_data->local_dir = nullptr;
    return written;
}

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
            set_velto_incident(incident, -1, "The path number is past the scanned files",
                               FILE_SEGMENT, "undelete_scanned_ntfs_file_to_buffer", __LINE__);
        return 0;
    }
    const char *failure = nullptr;
    int code = 0;
    const uint32_t placed = velto_undelete_file_to_buffer(
        ntfs_dir_volume(result->dir_data), result->file_info[number], buffer, size, &failure,
        &code);
    if (placed == 0 && incident != nullptr)
        set_velto_incident(incident, code, failure != nullptr ? failure : "unknow error",
                           FILE_SEGMENT, "undelete_scanned_ntfs_file_to_buffer", __LINE__);
    return placed;
}

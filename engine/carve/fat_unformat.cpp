// fat_unformat.cpp - the unformat pass over a FAT volume that lost its boot area.
#include "carve/fat_unformat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browse/dir.h"
#include "browse/fat_dir.h"
#include "browse/velto_fat_undelete.h"
#include "carve/fat_cluster.h"
#include "core/log.h"
#include "core/setdate.h"
#include "disk/hdaccess.h"
#include "fs/fat_common.h"
#include "winapi.h"

namespace {

const uint32_t WINDOW = 4194304;

// The data area as the vote found it.
struct data_area {
    uint64_t data_start;   // disk byte of cluster 2
    uint32_t cluster_size; // bytes
};

// Serves as a callback in cluster_space, hence the untyped volume. n must be at least 2, or n - 2
// wraps: with 4096-byte clusters, cluster 5 starts 3 * 4096 = 12288 bytes after data_start.
uint64_t area_offset(const void *volume, const uint32_t n) {
    const data_area *a = static_cast<const data_area *>(volume);
    return a->data_start + (uint64_t)(n - 2) * a->cluster_size;
}

// No table survives: every file is read in one run from its first cluster.
uint32_t no_table(disk_t *, const partition_t *, const void *, const uint32_t) {
    return 1;
}

// An entry name as one local path component in the code page of local names.
std::string local_name(const char *name) {
    std::vector<char> ansi(strlen(name) * 2 + 8);
    code_convert(name, ansi.data(), ansi.size());
    std::vector<char> out(strlen(ansi.data()) + 2);
    local_component(out.data(), ansi.data(), (unsigned int)strlen(ansi.data()) + 1);
    return out.data();
}

bool exists(const std::string &path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// State shared by the entries of all directory clusters in one pass. params and list_search_space
// belong to the caller and are changed through it: copy_file raises file_nbr and takes copied
// clusters out of the search space.
struct unformat_walk {
    struct qu_param *params;
    alloc_data_t *list_search_space;
    std::string report;  // the report directory as made
    data_area area;
    uint32_t last_cluster; // data clusters run from 2 to last_cluster
    uint32_t sector_size;
};

// Copies one file listed by the directory whose cluster is d.
void copy_file(unformat_walk &w, const uint32_t d, const file_info_t *file) {
    const uint64_t first = area_offset(&w.area, file->st_ino);
    const std::string directory = "inode_" + std::to_string(d);
    char *made = mkdir_local(w.report.c_str(), directory.c_str());
    free(made);
    const std::string name = local_name(file->name);
    std::string target = directory + "/" + name;
    // A name already taken gets the first cluster's disk sector in front, which keeps the earlier
    // file: byte 8388608 with 512-byte sectors gives the prefix f0016384-.
    if (exists(w.report + "/" + target)) {
        char prefix[32];
        snprintf(prefix, sizeof(prefix), "f%07u-", (unsigned int)(first / w.sector_size));
        target = directory + "/" + prefix + name;
    }
    char *local = nullptr;
    FILE *stream = fopen_local(&local, w.report.c_str(), target.c_str());
    if (stream == nullptr) {
        log_critical("Can't create file %s: \n", local);
        free(local);
        return;
    }
    log_info("fat_copy_file %s\n", local);
    const cluster_space space = {w.area.cluster_size, w.last_cluster, &w.area, area_offset,
                                 no_table};
    stream_sink sink = {stream, "fat_copy_file: no space left on destination.\n"};
    int result = walk_clusters(w.params->disk, w.params->partition, space, file->st_ino,
                               (uint32_t)file->st_size, write_to_stream, &sink,
                               "fat_copy_file: Can't read cluster %u.\n");
    // Closing writes out buffered data and can fail, for instance on a full disk, so the copy
    // counts as failed then; an earlier error code is kept.
    if (fclose(stream) != 0 && result == 0)
        result = -1;
    // Set after the close, since writing the last buffered bytes would change the modification
    // time again. A partial copy gets its dates as well.
    set_date_local(w.report.c_str(), local, file->mv_atime, file->mv_mtime);
    free(local);
    // A file copied only in part keeps what was copied; its clusters stay in the search
    // space for the carving pass.
    if (result != 0)
        return;
    w.params->file_nbr++;
    const uint64_t size = (uint32_t)file->st_size;
    if (size > 0) {
        // Rounds up to whole clusters, so the slack after the file's end goes as well: 5000 bytes
        // in 4096-byte clusters take 2 clusters, 8192 bytes. The range end is inclusive, hence the
        // - 1.
        const uint64_t clusters = (size + w.area.cluster_size - 1) / w.area.cluster_size;
        del_search_space(w.list_search_space, first, first + clusters * w.area.cluster_size - 1);
    }
}

// Handles the entries of the directory cluster: "." then "..", then its subdirectories and
// files, until an entry names a cluster outside the volume.
void handle_entries(unformat_walk &w, const struct mv_list_head *list) {
    unsigned int index = 0;
    uint32_t d = 0;
    for (const struct mv_list_head *p = list->next; p != list; p = p->next, index++) {
        const file_info_t *file = mv_list_entry(const_cast<struct mv_list_head *>(p), file_info_t, list);
        // Cluster 0 passes, because FAT uses it for the root in a ".." entry and for files without
        // data. Any other number outside 2..last_cluster suggests that the block is not a real
        // directory, so the walk stops; what was copied before remains.
        if (file->st_ino == 1 || file->st_ino > w.last_cluster)
            return;
        if (index == 0) {
            if (strcmp(file->name, ".") != 0)
                return;
            // The cluster the directory names for itself, not the place it was read from, decides
            // the output directory.
            d = file->st_ino;
            continue;
        }
        if (index == 1) {
            if (strcmp(file->name, "..") != 0)
                return;
            continue;
        }
        if ((file->st_mode & 0xF000) == 0x4000) {
            // Leaves only a directory tying the name to its cluster, such as inode_5/inode_9_DOCS.
            // There is no descent: the subdirectory's files are copied when the scan meets its own
            // cluster.
            const std::string path = "inode_" + std::to_string(d) + "/inode_" +
                                     std::to_string(file->st_ino) + "_" + local_name(file->name);
            free(mkdir_local(w.report.c_str(), path.c_str()));
        } else if ((file->st_mode & 0xF000) == 0x8000 && file->st_ino >= 2) {
            // The cluster is at least 2 here, which area_offset needs; a file with cluster 0 has
            // no data to copy and is skipped.
            copy_file(w, d, file);
        }
    }
}

} // namespace

pstatus_t fat_unformat(struct qu_param *params, const struct qu_options *options,
                       alloc_data_t *list_search_space) {
    disk_t *disk = params->disk;
    const partition_t *partition = params->partition;
    // Cleared first, so that each early return leaves it at 0.
    params->blocksize = 0;
    if (disk->sector_size == 0) {
        log_critical("fat_unformat: the disk's sector size is 0 (disk->sector_size!=0)\n");
        return PSTATUS_EACCES;
    }
    const uint32_t ss = disk->sector_size;
    sector_cluster_t pairs[SECTOR_CLUSTER_MAX];
    unsigned int count = 0;
    struct mv_list_head *pos;
    // Directories are sought only in what is left of the search space, and count carries over from
    // range to range until the array is full.
    mv_list_for_each(pos, &list_search_space->list) {
        if (count >= SECTOR_CLUSTER_MAX)
            break;
        const alloc_data_t *range = mv_list_entry(pos, alloc_data_t, list);
        count = collect_fat_directories(disk, range->start, range->end, 512, 0, pairs, count);
    }
    unsigned int sectors_per_cluster = 0;
    uint64_t data_start = 0;
    // Sectors count from the disk's start; the volume ends where the partition ends.
    const uint64_t end_sector = (partition->part_offset + partition->part_size) / ss;
    if (find_sectors_per_cluster_aux(pairs, count, &sectors_per_cluster, &data_start,
                                     options->verbose, end_sector, UP_UNK) == 0) {
        display_message("Can't find FAT cluster size\n");
        return PSTATUS_OK;
    }
    const uint64_t start = data_start * ss;
    if (start < partition->part_offset) {
        display_message("FAT filesystem was beginning before the actual partition.");
        return PSTATUS_OK;
    }
    // The area before cluster 2 holds system structures, not file data, so it leaves the search
    // space. With nothing before it, start - 1 would lie below the range's first byte.
    if (start > partition->part_offset)
        del_search_space(list_search_space, partition->part_offset, start - 1);
    params->blocksize = sectors_per_cluster * ss;
    update_blocksize(params->blocksize, list_search_space, start);
    return fat_unformat_aux(params, options, start, list_search_space);
}

pstatus_t fat_unformat_aux(struct qu_param *params, const struct qu_options *options,
                           const uint64_t data_start, alloc_data_t *list_search_space) {
    disk_t *disk = params->disk;
    const partition_t *partition = params->partition;
    const uint32_t ss = disk->sector_size != 0 ? disk->sector_size : 512;
    const uint32_t blocksize = params->blocksize;
    const uint64_t part_end = partition->part_offset + partition->part_size;
    const uint64_t no_of_cluster =
        blocksize != 0 && part_end > data_start ? (part_end - data_start) / blocksize : 0;
    log_info("fat_unformat_aux: no_of_cluster=%lu\n", (unsigned long)no_of_cluster);
    // On an empty list the head would be taken for a range below, and a cluster larger than the
    // window could never be held whole.
    if (blocksize == 0 || blocksize > WINDOW || mv_list_empty(&list_search_space->list))
        return PSTATUS_OK;
    unformat_walk w;
    w.params = params;
    w.list_search_space = list_search_space;
    w.area = {data_start, blocksize};
    // Numbering starts at 2, so 1000 clusters run from 2 to 1001. The cap keeps the number within
    // 32 bits.
    w.last_cluster = no_of_cluster + 1 < UINT32_MAX ? (uint32_t)(no_of_cluster + 1) : UINT32_MAX - 1;
    w.sector_size = ss;
    char report[1024];
    snprintf(report, sizeof(report), "%s.%u", params->recup_dir != NULL ? params->recup_dir : "",
             params->dir_num);
    char *made = mkdir_local(NULL, report);
    w.report = made;
    free(made);

    alloc_data_t *current = mv_list_entry(list_search_space->list.next, alloc_data_t, list);
    uint64_t offset = set_search_start(params, &current, list_search_space);
    // Fixed before the loop, which removes ranges as it goes. The loop runs straight from offset
    // to here and reads gaps between ranges too.
    const uint64_t end = mv_list_entry(list_search_space->list.prev, alloc_data_t, list)->end;
    std::vector<unsigned char> window(WINDOW);
    uint64_t window_start = 0;
    bool loaded = false;
    while (offset <= end && offset + blocksize > offset) {
        // Reloads when the cluster is not wholly inside the window, which then starts at that
        // cluster: 4096-byte clusters get 1024 passes per read.
        if (!loaded || offset < window_start || offset + blocksize > window_start + WINDOW) {
            if (options->verbose > 1)
                log_verbose("Reading sector %10llu/%llu\n",
                            (unsigned long long)((offset - partition->part_offset) / ss),
                            (unsigned long long)((partition->part_size - 1) / ss));
            disk_pread_zero_filled(disk, window.data(), WINDOW, offset);
            window_start = offset;
            loaded = true;
        }
        const unsigned char *cluster = window.data() + (offset - window_start);
        if (cluster[0] == '.' && is_fat_directory(cluster) != 0) {
            struct mv_list_head entries;
            INIT_MV_LIST_HEAD(&entries);
            dir_fat_aux(cluster, blocksize, 0, &entries);
            if (!mv_list_empty(&entries)) {
                log_info("Sector %llu\n", (unsigned long long)(offset / ss));
                dir_aff_log(NULL, &entries);
                // The directory's own cluster is parsed by now, so the carving pass need not
                // search it.
                del_search_space(list_search_space, offset, offset + blocksize - 1);
                handle_entries(w, &entries);
            }
            delete_list_file(&entries);
        }
        offset += blocksize;
    }
    return PSTATUS_OK;
}

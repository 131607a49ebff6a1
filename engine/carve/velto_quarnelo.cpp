// velto_quarnelo.cpp - the carving API: search set-up, the result store, listings, the
// format choice and the recovery of found files.
#include "carve/velto_quarnelo.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "browse/dir.h"
#include "carve/fatp.h"
#include "carve/file_found.h"
#include "carve/file_list.h"
#include "carve/found_check.h"
#include "carve/qurecn.h"
#include "core/log.h"
#include "core/not_whole.h"
#include "core/velto_session.h"
#include "disk/fnctdsk.h"
#include "disk/hdcache.h"
#include "winapi.h"

namespace {

// Takes a carving run from set-up to recovered files. A search lays a read cache over the disk,
// builds the search space and hands both to the engine. Found files enter the block store in the
// global session as numbered records, each owning its run list. Listing and recovery address
// records by that number, and recovery reads through the session's scanned disk because the
// search's cache is released when the search ends. Each new search empties the store, so record
// numbers and pointers hold only until the next one. The format choice is a shared table that has
// to be set before the search starts.
const char *const FILE_NAME = "velto_quarnelo";
// Both the size of the per-thread copy buffer and the most that one read may ask for, so the two
// cannot drift apart. When no read comes back short, a file of 1300000 bytes is copied as 524288,
// 524288 and 251424 bytes.
const uint32_t COPY_CHUNK = 524288;

// The whole-disk partition of the last whole-disk search: the session's scanned
// partition points at it until the next search replaces it.
partition_t *whole_disk_partition = NULL;

velto_session_t *session() {
    return global_vaz_velto_session;
}

// The session has one result slot for several kinds of result, so the type is checked before the
// cast. NULL means there is no session, or that its slot holds another kind or nothing.
velto_quarnelo_result_t *session_result() {
    velto_session_t *s = session();
    if (s == NULL || s->result_type != VELTO_RESULT_QUARNELO)
        return NULL;
    return static_cast<velto_quarnelo_result_t *>(s->result);
}

void reset_incident(velto_incident_t *incident) {
    if (incident != NULL)
        reset_velto_incident(incident);
}

// The incident is optional throughout this API: with a NULL incident the message is dropped and
// the caller learns of the failure from the return value alone.
void report(velto_incident_t *incident, const int code, const char *message,
            const char *function, const uint32_t line) {
    if (incident != NULL)
        set_velto_incident(incident, code, message, FILE_NAME, function, line);
}

// Releases the read cache a search put over the session's disk: its slots and its own
// record, never the disk below it.
void release_search_cache(disk_t *cache) {
    if (cache == NULL)
        return;
    cache_struct *data = static_cast<cache_struct *>(cache->data);
    if (data != NULL) {
        // The slots lie inside the cache record, so their buffers have to go before the record
        // itself is freed.
        for (cache_buffer_struct &slot : data->cache)
            free(slot.buffer);
        free(data);
    }
    free(cache->rbuffer);
    free(cache->wbuffer);
    free(cache);
}

// Frees only the runs linked behind the record. The first run is embedded in the record as the
// list head and goes with its block. Call it just for records below result_num: a record fresh
// from calloc has null links until velto_quarnelo_addfile_to_result sets up its head.
void free_record_runs(velto_quarnelo_meta_file_t *record) {
    struct mv_list_head *pos, *n;
    mv_list_for_each_safe(pos, n, &record->location.list) {
        // The node is unlinked and freed inside the loop, which is why the walk uses the safe form
        // that has already fetched the next node.
        alloc_list_t *run = mv_list_entry(pos, alloc_list_t, list);
        mv_list_del(&run->list);
        free(run);
    }
}

// Returns NULL when memory runs out, and both callers check for it: set-up then leaves a store
// without blocks, and adding a file leaves that file out.
velto_quarnelo_meta_file_t *new_block_records(const uint32_t capacity) {
    velto_quarnelo_meta_file_t *records = static_cast<velto_quarnelo_meta_file_t *>(
        calloc(capacity, sizeof(velto_quarnelo_meta_file_t)));
    return records;
}

// The record's name as one component, in code page 936; GB2312 for the range copy.
std::string local_name(const velto_quarnelo_meta_file_t *record, const bool gb2312) {
    char component[256];
    quarnelo_name_component(record->filename, component, sizeof(component));
    if (!gb2312)
        return component;
    // One byte more than the 256 that utf8_to_gbk may fill. It writes no terminator, so the zeroes
    // set here end the string. A name with characters outside GB2312 fails to convert and is used
    // in its unconverted form.
    char converted[257];
    memset(converted, 0, sizeof(converted));
    if (utf8_to_gbk(component, converted) < 0)
        return component;
    return converted;
}

// The session's searched disk, or the error of function when it is gone.
disk_t *searched_disk(velto_incident_t *incident, const char *function) {
    disk_t *disk = session()->scanned_disk;
    if (disk == NULL)
        report(incident, -1, "The searched disk is no longer in the session!", function, __LINE__);
    return disk;
}

// A local path (code page 936, read as GB18030) in UTF-8, for the logs; the bytes as they
// are where they do not convert.
std::string utf8_of_local(const std::string &local) {
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == (iconv_t)-1)
        return local;
    // Sized so that the conversion cannot run out of room: a two-byte character becomes at most
    // three or so bytes of UTF-8, and four bytes are allowed for each byte read.
    std::string out(local.size() * 4 + 4, '\0');
    char *in = const_cast<char *>(local.data());
    size_t in_left = local.size();
    char *at = &out[0];
    size_t out_left = out.size();
    const size_t res = iconv(cd, &in, &in_left, &at, &out_left);
    iconv_close(cd);
    if (res == (size_t)-1)
        return local;
    // Cuts the string to what was produced. Five two-byte characters give a buffer of 44 bytes; if
    // they become 15 bytes of UTF-8, 29 are left over and the string is cut to 15.
    out.resize(out.size() - out_left);
    return out;
}

// Names in the logs each file written whole that its format's whole-file check refuses
// ("Not written whole", with what the check met) or cannot vouch for ("Not vouched for",
// with what it cannot read), and each it vouched for but for bytes it took as they stand
// ("Not checked whole", with those bytes).
void report_answers(const std::vector<found_answer> &answers) {
    for (const found_answer &a : answers) {
        const std::string path = utf8_of_local(a.path);
        // The size is passed both as the bytes written and as the bytes expected, because these
        // files were copied in full and it is their content that was refused. A verdict not named
        // in this chain adds nothing to the logs.
        if (a.verdict == FOUND_REFUSED)
            report_not_whole(path.c_str(), a.size, a.size, NOT_WHOLE_NOT_ITS_KIND, NULL,
                             a.why.empty() ? NULL : a.why.c_str());
        else if (a.verdict == FOUND_CANNOT_VOUCH)
            report_not_vouched(path.c_str(), a.size, a.why.c_str());
        else if (a.verdict == FOUND_NOT_CHECKED)
            report_not_checked(path.c_str(), a.size, a.why.c_str(), &a.unverified);
    }
}

// Writes one record (found file number file_no) under target (code page 936) as lot +
// its name; true when written whole. A file not written whole is named in the logs: the
// path written under the target, or, when nothing of it is left there, its number and
// name in the result, with the bytes written and why. A file written whole goes to checks
// (found_check.h), which may name it later.
bool copy_record(disk_t *disk, const velto_quarnelo_meta_file_t *record, const uint32_t file_no,
                 const std::string &target, const std::string &lot, const bool gb2312,
                 found_check_run &checks) {
    const std::string found = "found file " + std::to_string(file_no);
    if (record == NULL) {
        report_not_whole(found.c_str(), 0, 0, NOT_WHOLE_OTHER, NULL,
                         "the result holds no record for it");
        return false;
    }
    // The lot is put in front after the name has been cleaned, so its slash still makes a folder
    // while a slash in the record's name does not: lot "file1/" and name "a/b.jpg" give
    // "file1/a_b.jpg".
    const std::string name = lot + local_name(record, gb2312);
    quarnelo_copy_outcome_t outcome;
    if (quarnelo_recovery_file_outcome(disk, target.c_str(), name.c_str(), &record->location,
                                       record->file_size, &outcome) == 0) {
        // Only the answers that are ready now come back from add; the rest come from
        // checks.finish(), so whoever calls copy_record has to call that once after the last file.
        report_answers(checks.add(outcome.path, record->file_size, target));
        return true;
    }
    const std::string path = outcome.kept && !outcome.path.empty()
                                 ? utf8_of_local(outcome.path)
                                 : found + ", " + record->filename;
    report_not_whole(path.c_str(), outcome.written, record->file_size, outcome.reason, NULL,
                     outcome.detail.empty() ? NULL : outcome.detail.c_str());
    return false;
}

void report_failures(velto_incident_t *incident, const uint32_t failed, const uint32_t handled,
                     const char *function) {
    // Both recovery calls run local_refusal_clear before their first copy, so that the refusal
    // appended to the message belongs to the present run.
    const std::string refused = local_refusal_first();
    if (failed == 0)
        return;
    std::string message = "Failed to write " + std::to_string(failed) + " of " +
                          std::to_string(handled) + " found files into the target directory!";
    if (!refused.empty())
        message += " " + refused + ".";
    report(incident, -1, message.c_str(), function, __LINE__);
}

// A found-file number the result does not hold.
void report_missing(velto_incident_t *incident, const uint32_t file_no,
                    const velto_quarnelo_result_t *result, const char *function,
                    const uint32_t line) {
    const std::string message = "array index error: found file " + std::to_string(file_no) +
                                " is past the end of the result (" +
                                std::to_string(result->result_num) + " found files)";
    report(incident, -1, message.c_str(), function, line);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Search
// ---------------------------------------------------------------------------------------

partition_t *new_whole_disk(const disk_t *disk) {
    // Covers the disk from byte 0 to its full size. The caller owns the partition: the search
    // keeps it in whole_disk_partition, and init_list_part hands it to the list.
    partition_t *partition = partition_new(disk->arch);
    partition->part_offset = 0;
    partition->part_size = disk->disk_size;
    snprintf(partition->fsname, sizeof(partition->fsname), "%s", "Whole disk");
    return partition;
}

list_part_t *init_list_part(disk_t *disk, const struct qu_options *options) {
    list_part_t *list = NULL;
    // A disk without a partition reader is not an error: the list then starts empty and ends up
    // with the whole-disk entry alone.
    if (disk->arch != NULL && disk->arch->read_part != NULL)
        list = disk->arch->read_part(disk, options != NULL ? options->verbose : 0, 0);
    partition_t *whole = new_whole_disk(disk);
    int insert_error = 0;
    list = insert_new_partition(list, whole, 0, &insert_error);
    // On an error the list did not take the entry, so it is freed here. Otherwise it belongs to
    // the list, and freeing it would leave the list pointing at released memory.
    if (insert_error > 0)
        free(whole);
    return list;
}

void velto_quarnelo_search(disk_t *disk, partition_t *partition,
                           const unsigned int carve_free_space_only) {
    velto_session_t *s = session();
    // Comes before anything else so that session_result() below finds a result of the right kind,
    // and so that the files of this search are numbered from 0.
    velto_session_init_quarnelo_search_result();
    velto_quarnelo_result_t *result = session_result();
    // The lost partitions belong to one disk, told apart by its pointer. They survive a repeated
    // search of the same disk and are dropped as soon as another disk is searched.
    if (result != NULL && result->lost_partitions_disk != disk) {
        part_free_list(result->list_lost_partitions);
        result->list_lost_partitions = NULL;
        result->lost_partitions_disk = disk;
    }
    disk_t *cache = new_diskcache(disk, DISK_MODE_READAHEAD_32K);
    // Over the service's own cache of the disk, the search's cache reads the device below
    // it: a second cache would copy every byte of the disk once more into slots the
    // search never asks again.  The disk is opened for reading only, so the bytes are the
    // same either way, and each cache rereads a failed area sector by sector alike.
    if (disk->pread == cache->pread && disk->data != NULL) {
        cache_struct *mine = static_cast<cache_struct *>(cache->data);
        mine->disk_car = static_cast<cache_struct *>(disk->data)->disk_car;
    }
    quarnelo_context_t *ctx = static_cast<quarnelo_context_t *>(MALLOC(sizeof(quarnelo_context_t)));
    ctx->scanned_disk = cache;
    if (partition == NULL) {
        partition_t *whole = new_whole_disk(cache);
        // The session may still point at the partition of the previous whole-disk search, so that
        // pointer is cleared before the partition is freed. When the caller names a partition,
        // this branch is skipped and the session's pointer stays as it was.
        if (s->scanned_partition == whole_disk_partition)
            s->scanned_partition = NULL;
        free(whole_disk_partition);
        whole_disk_partition = whole;
        ctx->scanned_partition = whole;
        s->scanned_partition = whole;
    } else {
        ctx->scanned_partition = partition;
    }
    ctx->params.cmd_device = NULL;
    ctx->params.cmd_run = NULL;
    ctx->params.carve_free_space_only = carve_free_space_only;
    ctx->params.disk = cache;
    ctx->params.partition = ctx->scanned_partition;
    ctx->params.blocksize = ctx->scanned_partition->blocksize;
    ctx->params.recup_dir = ctx->recup_dir;
    ctx->options.paranoid = 1;
    ctx->options.keep_corrupted_file = 0;
    ctx->options.mode_ext2 = 0;
    ctx->options.expert = 0;
    ctx->options.lowmem = 0;
    ctx->options.verbose = 1;
    // This is the very table that velto_quarnelo_enable_search_extensions changes, not a copy of
    // it, so the formats searched for are those enabled there beforehand.
    ctx->options.list_file_format = list_file_enable;
    // The head has to be a valid empty list before init_search_space fills it and
    // remove_used_space takes ranges out again.
    INIT_MV_LIST_HEAD(&ctx->list_search_space.list);
    init_search_space(&ctx->list_search_space, cache, ctx->scanned_partition);
    if (carve_free_space_only != 0) {
        // Replaces the block size taken from the partition. A result of 0 means that the used
        // space was not worked out; where the search is not refused below, it goes on with that 0
        // as its block size.
        ctx->params.blocksize =
            remove_used_space(cache, ctx->scanned_partition, &ctx->list_search_space);
        // A file system whose used space cannot be worked out is refused, and so is a
        // partition whose file system was not recognised (a damaged boot sector): searching
        // it whole would find its live files as if they were deleted ones.  Other known
        // kinds and the whole disk are searched whole.
        if (ctx->params.blocksize == 0 && partition != NULL &&
            (free_space_kind_supported(partition) || partition->upart_type == UP_UNK)) {
            report(s->velto_incident, -1,
                   "The free space of the partition cannot be worked out: its file system "
                   "seems damaged!",
                   "velto_quarnelo_search", __LINE__);
            // Leaves by the same steps as the normal end: the ranges first, as their list head
            // lies in ctx, then ctx, then the cache that ctx refers to. The store was emptied at
            // the start, so after a refusal no files of an earlier search are listed.
            free_list_search_space(&ctx->list_search_space);
            free(ctx);
            release_search_cache(cache);
            return;
        }
    }
    quarnelo(&ctx->params, &ctx->options, &ctx->list_search_space);
    free_list_search_space(&ctx->list_search_space);
    free(ctx);
    release_search_cache(cache);
}

// ---------------------------------------------------------------------------------------
// Result store
// ---------------------------------------------------------------------------------------

void velto_session_free_quarnelo_search_result(void *p) {
    velto_quarnelo_result_t *result = static_cast<velto_quarnelo_result_t *>(p);
    if (result == NULL)
        return;
    if (result->blocks != NULL) {
        // The runs go first because they are reached through the blocks, which are freed right
        // after. Going by result_num keeps the walk off records that were never filled, whose list
        // heads are not set up.
        for (uint32_t i = 0; i < result->result_num; i++)
            free_record_runs(velto_quarnelo_record(result, i));
        for (uint32_t b = 0; b < result->block_num; b++) {
            if (result->blocks[b] != NULL) {
                free(result->blocks[b]->meta_files);
                free(result->blocks[b]);
            }
        }
        free(result->blocks);
    }
    part_free_list(result->list_lost_partitions);
    free(result);
}

void velto_session_init_quarnelo_search_result(void) {
    velto_session_t *s = session();
    if (s->result_type == VELTO_RESULT_QUARNELO && s->result != NULL) {
        velto_quarnelo_result_t *result = static_cast<velto_quarnelo_result_t *>(s->result);
        // An existing store is emptied but keeps its blocks, so a later search reuses the memory.
        // Each head is set up again after its runs are freed, so that no record points at released
        // nodes.
        for (uint32_t i = 0; i < result->result_num; i++) {
            velto_quarnelo_meta_file_t *record = velto_quarnelo_record(result, i);
            free_record_runs(record);
            INIT_MV_LIST_HEAD(&record->location.list);
        }
        result->result_num = 0;
        result->p_file_check_list = NULL;
    } else {
        // A result of another kind is released by the function stored next to it, as only that one
        // knows its layout. The slot is cleared before the new store is built and filled in once
        // it is complete.
        if (s->result != NULL && s->free_result != NULL)
            s->free_result(s->result);
        s->result = NULL;
        s->free_result = NULL;
        velto_quarnelo_result_t *result =
            static_cast<velto_quarnelo_result_t *>(MALLOC(sizeof(velto_quarnelo_result_t)));
        // capacity is the number of records that fit in the blocks present and grows with them.
        // block_capacity is the size of one block and must stay fixed, since velto_quarnelo_record
        // works out every position from it.
        result->capacity = VELTO_QUARNELO_BLOCK_CAPACITY;
        result->block_num = 1;
        result->block_capacity = VELTO_QUARNELO_BLOCK_CAPACITY;
        // The array of block pointers is made at its full length at once. Adding a block therefore
        // moves neither the array nor the records, and pointers to records stay good while the
        // store grows.
        result->blocks = static_cast<velto_quarnelo_meta_block_t **>(
            MALLOC(sizeof(velto_quarnelo_meta_block_t *) * velto_quarnelo_result_blocknum_max));
        result->blocks[0] =
            static_cast<velto_quarnelo_meta_block_t *>(MALLOC(sizeof(velto_quarnelo_meta_block_t)));
        result->blocks[0]->meta_files = new_block_records(VELTO_QUARNELO_BLOCK_CAPACITY);
        if (result->blocks[0]->meta_files == NULL) {
            // Without its first block the result holds nothing; every file is then refused.
            result->capacity = 0;
            result->block_num = 0;
            free(result->blocks[0]);
            result->blocks[0] = NULL;
        }
        s->result = result;
        s->free_result = velto_session_free_quarnelo_search_result;
        s->result_type = VELTO_RESULT_QUARNELO;
    }
    if (s->velto_incident != NULL)
        reset_velto_incident(s->velto_incident);
}

// Turns a record number into a block and a place in it: with blocks of 1000 records, number 2500
// is place 500 of block 2. It checks that the block exists but not that the number is below
// result_num. A number past the end but inside a block yields an unused or left-over record, so
// callers compare with result_num first.
velto_quarnelo_meta_file_t *velto_quarnelo_record(const velto_quarnelo_result_t *result,
                                                   const uint32_t i) {
    if (result == NULL || result->block_capacity == 0 || result->blocks == NULL)
        return NULL;
    const uint32_t block = i / result->block_capacity;
    if (block >= result->block_num || result->blocks[block] == NULL)
        return NULL;
    return &result->blocks[block]->meta_files[i % result->block_capacity];
}

void velto_quarnelo_addfile_to_result(const file_recovery_t *file_recovery) {
    log_info("velto_quarnelo_addfile_to_result is start\n");
    log_flush();
    velto_quarnelo_result_t *result = session_result();
    if (result == NULL || result->blocks == NULL)
        return;
    if (result->result_num >= result->capacity) {
        // Grows by a single block, and only when the store is full. After a failed set-up
        // block_num is 0, and this same path tries to make block 0 again for the next file.
        if (result->block_num < VELTO_QUARNELO_BLOCKS_USABLE) {
            velto_quarnelo_meta_block_t *block = static_cast<velto_quarnelo_meta_block_t *>(
                calloc(1, sizeof(velto_quarnelo_meta_block_t)));
            if (block != NULL)
                block->meta_files = new_block_records(result->block_capacity);
            // The block is counted only when both it and its records could be made, so each block
            // below block_num is usable. Otherwise the half-made block is freed and the capacity
            // check below turns the file away.
            if (block != NULL && block->meta_files != NULL) {
                result->blocks[result->block_num] = block;
                result->block_num++;
                result->capacity = result->block_capacity * result->block_num;
            } else {
                free(block);
            }
        }
        if (result->result_num >= result->capacity) {
            // The store is full: the file stays out of the result (it is still in the
            // report and the log).
            log_error("velto_quarnelo_addfile_to_result: the result store is full, %s is not "
                      "recorded\n",
                      file_recovery->filename);
            return;
        }
    }
    const uint32_t index = result->result_num;
    result->result_num++;
    log_info("quarnelo_result->result_num=%ld\n", (long)result->result_num);
    velto_quarnelo_meta_file_t *record = velto_quarnelo_record(result, index);
    record->extension = file_recovery->extension;
    record->file_size = file_recovery->file_size;
    record->time = file_recovery->time;
    record->file_stat = file_recovery->file_stat;
    // The length stops one short of the field, so an overlong name is cut and its terminator still
    // fits.
    const size_t name_len = strnlen(file_recovery->filename, sizeof(record->filename) - 1);
    memcpy(record->filename, file_recovery->filename, name_len);
    record->filename[name_len] = '\0';
    // The first run is stored in the record itself; the further runs are copied in the loop below.
    record->location.start = file_recovery->location.start;
    record->location.end = file_recovery->location.end;
    record->location.data = file_recovery->location.data;
    INIT_MV_LIST_HEAD(&record->location.list);
    struct mv_list_head *pos;
    // Each further run gets a node of its own, so the record does not depend on the engine's list
    // once this returns. Nodes are added at the tail because the order of the runs is the order of
    // the file's content.
    mv_list_for_each(pos, const_cast<struct mv_list_head *>(&file_recovery->location.list)) {
        const alloc_list_t *run = mv_list_entry(pos, alloc_list_t, list);
        alloc_list_t *copy = static_cast<alloc_list_t *>(MALLOC(sizeof(alloc_list_t)));
        copy->start = run->start;
        copy->end = run->end;
        copy->data = run->data;
        mv_list_add_tail(&copy->list, &record->location.list);
    }
}

// ---------------------------------------------------------------------------------------
// Listings and the format choice
// ---------------------------------------------------------------------------------------

uint32_t list_quarnelo_searched_files(velto_path_t *files, const uint32_t from,
                                      const uint32_t file_num, velto_incident_t *incident,
                                      const velto_quarnelo_result_t *result) {
    reset_incident(incident);
    if (result == NULL)
        return 0;
    // Starting exactly at the end is allowed and lists nothing; only a start beyond the end is an
    // error. With 100 files, from 90 and file_num 50 fill ten entries, from 100 fills none, and
    // from 101 is reported.
    if (from > result->result_num) {
        report(incident, -1, "array index error", "list_quarnelo_searched_files", 293);
        return 0;
    }
    // In 64 bits: from + file_num may pass 2^32.
    uint64_t end = (uint64_t)from + file_num;
    if (end > result->result_num)
        end = result->result_num;
    uint32_t filled = 0;
    for (uint64_t i = from; i < end; i++) {
        const velto_quarnelo_meta_file_t *record = velto_quarnelo_record(result, (uint32_t)i);
        if (record == NULL)
            break;
        // Entries are packed from the start of files, while path_no keeps the number in the
        // result, the one the recovery functions expect. The caller provides room for file_num
        // entries.
        velto_path_t *path = &files[filled++];
        path->path_no = (uint32_t)i;
        path->path_attrs = VELTO_PATH_ATTR_FILE | VELTO_PATH_ATTR_DELETED;
        path->path_size = record->file_size;
        // Widened with its sign first, so a time before 1970 becomes the 64-bit pattern of that
        // negative number.
        path->last_modified = (uint64_t)(int64_t)record->time;
        path->inode = 0;
        memset(path->path_fullname, 0, sizeof(path->path_fullname));
        snprintf(path->path_fullname, sizeof(path->path_fullname), "%s", record->filename);
    }
    return filled;
}

uint32_t velto_quarnelo_list_extensions(velto_quarnelo_extension_t *extensions,
                                        const uint32_t extension_capacity,
                                        velto_incident_t *incident) {
    reset_incident(incident);
    if (extension_capacity == 0 || list_file_enable[0].file_hint == NULL)
        return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; list_file_enable[i].file_hint != NULL && n < extension_capacity; i++) {
        // The number given out is the row in the format table, the same one that
        // velto_quarnelo_enable_search_extensions takes back, so both have to count the rows
        // alike.
        extensions[n].extension_no = i;
        extensions[n].extension = list_file_enable[i].file_hint->extension;
        extensions[n].description = list_file_enable[i].file_hint->description;
        extensions[n].enabled = list_file_enable[i].enable;
        extensions[n].searched_num = 0;
        n++;
    }
    return n;
}

void velto_quarnelo_enable_search_extensions(const uint32_t *extension_nos,
                                             const uint32_t extension_nos_num,
                                             velto_incident_t *incident) {
    reset_incident(incident);
    uint32_t rows = 0;
    while (list_file_enable[rows].file_hint != NULL)
        rows++;
    // All numbers are checked before the table is touched, so one bad number leaves the previous
    // choice as it was.
    for (uint32_t i = 0; i < extension_nos_num; i++) {
        if (extension_nos[i] >= rows) {
            report(incident, -1, "array index error", "velto_quarnelo_enable_search_extensions",
                   573);
            return;
        }
    }
    // The call replaces the whole choice and adds nothing to it: with five rows and the numbers 1,
    // 3, 3, rows 1 and 3 are enabled and 0, 2 and 4 disabled. Repeats fall together in the set,
    // and an empty list disables every format.
    std::set<uint32_t> chosen(extension_nos, extension_nos + extension_nos_num);
    for (uint32_t i = 0; i < rows; i++)
        list_file_enable[i].enable = chosen.count(i) != 0 ? 1 : 0;
}

uint32_t velto_get_quarnelo_search_ext_nums(velto_quarnelo_extension_t *extension_nums,
                                            const uint32_t extension_nums_capacity,
                                            velto_incident_t *incident) {
    (void)extension_nums;
    (void)extension_nums_capacity;
    reset_incident(incident);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Recovery
// ---------------------------------------------------------------------------------------

void squeeze(char *s, const int c) {
    // Works in place: the write position never gets ahead of the read position, so no unread
    // character is overwritten. Squeezing '-' out of "a--b-c" leaves "abc".
    char *out = s;
    for (const char *p = s; *p != '\0'; p++)
        if (*p != (char)c)
            *out++ = *p;
    *out = '\0';
}

void quarnelo_name_component(const char *name, char *out, const size_t out_size) {
    std::string text(name != NULL ? name : "");
    std::string clean;
    for (const char c : text) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass for control characters below 0x20. Compared as unsigned they are kept.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\')
            continue; // backslashes are dropped
        if (c == '/' || c == ':' || u < 0x20 || u == 0x7F)
            clean += '_';
        else
            clean += c;
    }
    // Tested after the cleaning, because dropping backslashes can produce these names: ".\."
    // becomes "..", which would lead out of the target folder. A name made of backslashes alone
    // ends up empty and becomes "file" too.
    if (clean.empty() || clean == "." || clean == "..")
        clean = "file";
    snprintf(out, out_size, "%s", clean.c_str());
}

// Converts into a buffer of at least 256 bytes that the caller has zeroed, as no terminator is
// written. Returns the bytes left over, so success is any value not below 0: two characters of two
// bytes each return 252. Input that does not convert or does not fit gives -1.
int utf8_to_gbk(const char *inbuf, char *outbuf) {
    iconv_t cd = iconv_open("GB2312", "UTF-8");
    if (cd == (iconv_t)-1)
        return -1;
    char *in = const_cast<char *>(inbuf);
    size_t in_left = strlen(inbuf);
    char *out = outbuf;
    size_t out_left = 256;
    const size_t res = iconv(cd, &in, &in_left, &out, &out_left);
    iconv_close(cd);
    if (res == (size_t)-1)
        return -1;
    return (int)out_left;
}

namespace {

// The buffer of the copies of one thread, made once: a buffer of this size made for each
// file would be mapped afresh and its pages faulted in for every file.
unsigned char *copy_buffer() {
    thread_local std::vector<unsigned char> buffer(COPY_CHUNK);
    return buffer.data();
}

// Why a write to the target failed, from errno.
void write_failure(quarnelo_copy_outcome_t *outcome, const char *what, const int error) {
    // No space, a used-up quota and a file too large for the target count alike as a full target.
    // Any other error is named together with the step that failed. The callers clear errno
    // beforehand, so 0 here means that the call set none.
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        outcome->reason = NOT_WHOLE_TARGET_FULL;
        outcome->detail = strerror(error);
    } else {
        outcome->reason = NOT_WHOLE_OTHER;
        outcome->detail = std::string(what) + ": " + (error != 0 ? strerror(error) : "failed");
    }
}

} // namespace

int quarnelo_recovery_file_outcome(disk_t *disk, const char *target_dir, const char *name,
                                   const alloc_list_t *location, const uint64_t filesize,
                                   quarnelo_copy_outcome_t *outcome) {
    // The file is made once there is something to put in it: a copy whose first read
    // fails leaves no file behind, and one cut short keeps the bytes read before the cut.
    // Each chunk is flushed as it is written, so a write that fails (a full target) fails
    // at its own chunk; when that is the first one, the file made for it goes again: a
    // failed copy leaves either nothing or the bytes of its first chunks.
    quarnelo_copy_outcome_t own;
    // Callers that want no outcome pass NULL; a local one then takes its place, so the code below
    // can fill it in without checking.
    quarnelo_copy_outcome_t *out = outcome != NULL ? outcome : &own;
    *out = quarnelo_copy_outcome_t();
    FILE *f = NULL;
    char *local = NULL;
    bool tried = false;
    auto open_file = [&]() {
        // The file is opened at most once: later chunks get the answer of the first attempt, since
        // opening again for every chunk would start the file anew.
        if (!tried) {
            tried = true;
            errno = 0;
            f = fopen_local(&local, target_dir, name);
            if (f == NULL && *local_refusal() != '\0') {
                out->reason = NOT_WHOLE_OTHER;
                out->detail = local_refusal();
            } else if (f == NULL) {
                write_failure(out, "the file cannot be made", errno);
            }
            else // written straight through: what a failed write leaves is what it counts
                setvbuf(f, NULL, _IONBF, 0);
        }
        return f != NULL;
    };
    unsigned char *buffer = copy_buffer();
    file_location_reader_t reader;
    file_location_reader_init(&reader, location, filesize);
    int status = 0;
    bool written = false; // a chunk reached the file
    // An empty file has no chunk that would make it, so it is opened here and the loop is skipped.
    if (filesize == 0 && !open_file())
        status = -1;
    while (status == 0 && reader.left > 0) {
        const uint32_t got = file_location_read(&reader, disk, buffer, COPY_CHUNK);
        if (got > 0) {
            if (!open_file())
                status = -1;
            if (status == 0) {
                errno = 0;
                const size_t put = fwrite(buffer, 1, got, f);
                // Counts the part of a chunk that got through as well. If the second chunk of a
                // copy stops after 100000 bytes, written is 624288 and the file stays.
                out->written += put;
                if (put != got || fflush(f) != 0) {
                    // Saved at once, because logging may change errno before the reason is
                    // recorded.
                    const int error = errno;
                    log_error("Cannot write to file %s: %s\n", local, strerror(error));
                    write_failure(out, "a write failed", error);
                    status = -1;
                }
            }
            if (status != 0)
                break;
            written = true;
        }
        // Looked at only after the bytes of this read are written, so what was read ahead of a bad
        // area is kept. Getting nothing while bytes are still due, without a read error, means
        // that the runs cover less than the file size.
        if (reader.failed != 0 || got == 0) {
            if (reader.failed != 0) {
                out->reason = NOT_WHOLE_READ_ERROR;
                out->detail.clear();
            } else {
                out->reason = NOT_WHOLE_OTHER;
                out->detail = "its blocks end before its size";
            }
            status = -1;
            break;
        }
    }
    if (f != NULL) {
        errno = 0;
        if (fclose(f) != 0) {
            // A failed close turns a good copy into a failure, but after an earlier error the
            // first reason is kept.
            if (status == 0)
                write_failure(out, "the file cannot be closed", errno);
            status = -1;
        }
    }
    out->kept = f != NULL;
    // Removes the file only when its very first chunk failed to be written. After one full chunk
    // the file stays as a partial copy, and a file of size 0 is exempt because it never has a
    // chunk.
    if (f != NULL && status != 0 && !written && filesize > 0 && local != NULL) {
        unlink_local(target_dir, local);
        out->kept = false;
        out->written = 0;
    }
    // The path is given even when the file was removed again, so callers have to look at kept
    // before they name it as a file that exists.
    if (local != NULL)
        out->path = local;
    free(local);
    return status;
}

int velto_quarnelo_recovery_file(disk_t *disk, const char *target_dir, const char *name,
                                 const alloc_list_t *location, const uint64_t filesize) {
    return quarnelo_recovery_file_outcome(disk, target_dir, name, location, filesize, NULL);
}

uint32_t recovery_quarnelo_searched_files(const char *target_dir, const uint32_t lots_num,
                                          const uint32_t from, const uint32_t file_num,
                                          velto_incident_t *incident,
                                          const velto_quarnelo_result_t *result) {
    const char *const function = "recovery_quarnelo_searched_files";
    reset_incident(incident);
    local_refusal_clear();
    velto_session_t *s = session();
    if (result == NULL) {
        report(incident, -1, "empty pointer", function, __LINE__);
        return 0;
    }
    if (from > result->result_num) {
        report_missing(incident, from, result, function, 371);
        return 0;
    }
    velto_session_set_result_num(s, 0);
    // The check above rules out a wrap in the subtraction. With 100 files, from 90 and file_num
    // 50, ten files are copied; from 100 leaves none, and the call ends with full progress and no
    // error.
    const uint32_t n = (uint32_t)std::min<uint64_t>(file_num, result->result_num - from);
    velto_session_set_progress(s, 0.0);
    if (n == 0) {
        velto_session_set_progress(s, 1.0);
        return 0;
    }
    disk_t *disk = searched_disk(incident, function);
    if (disk == NULL)
        return 0;
    const std::string target = target_dir != NULL ? target_dir : "";
    found_check_run checks;
    uint32_t done = 0, failed = 0, handled = 0;
    // Lots are counted from the start of this call and not from the record number: with lots of
    // 100 files, k 0 to 99 go to "file1/" and k 100 starts "file2/", whatever from is. A failed
    // file still uses up its place in its lot.
    for (uint32_t k = 0; k < n; k++) {
        const velto_quarnelo_meta_file_t *record = velto_quarnelo_record(result, from + k);
        handled++;
        // Each lot of lots_num files goes into a folder of its own, made as its first file
        // is written.
        const std::string lot =
            lots_num != 0 ? "file" + std::to_string(k / lots_num + 1) + "/" : std::string();
        if (copy_record(disk, record, from + k, target, lot, true, checks)) {
            done++;
            velto_session_set_result_num(s, done);
        } else {
            failed++;
        }
        velto_session_set_progress(s, (double)handled / n);
        // Asked only after a file is done, so a stop does not cut a copy short. The files left
        // over count neither as handled nor as failed.
        if (check_velto_session_flags(s, VELTO_SESSION_FLAG_STOP))
            break;
    }
    // Also runs after a stop, so that the files already copied still get their outstanding answers
    // into the logs.
    report_answers(checks.finish());
    if (handled == n)
        velto_session_set_progress(s, 1.0);
    report_failures(incident, failed, handled, function);
    return done;
}

uint32_t recovery_quarnelo_choosed_files(const char *target_dir, const uint32_t *file_nos,
                                         const uint32_t file_nos_num, velto_incident_t *incident) {
    const char *const function = "recovery_quarnelo_choosed_files";
    reset_incident(incident);
    local_refusal_clear();
    if (file_nos_num == 0)
        return 0;
    velto_session_t *s = session();
    const velto_quarnelo_result_t *result = session_result();
    if (result == NULL) {
        report(incident, -1, "empty pointer", function, __LINE__);
        return 0;
    }
    // Every number is checked before anything is written.
    for (uint32_t i = 0; i < file_nos_num; i++) {
        if (file_nos[i] >= result->result_num) {
            report_missing(incident, file_nos[i], result, function, 502);
            return 0;
        }
    }
    disk_t *disk = searched_disk(incident, function);
    if (disk == NULL)
        return 0;
    const std::string target = target_dir != NULL ? target_dir : "";
    found_check_run checks;
    uint32_t failed = 0, handled = 0;
    for (uint32_t i = 0; i < file_nos_num; i++) {
        const velto_quarnelo_meta_file_t *record = velto_quarnelo_record(result, file_nos[i]);
        handled++;
        // Chosen files go straight into the target without lot folders, and their names are not
        // converted to GB2312 as they are in the range copy. A number listed twice is copied and
        // counted twice.
        if (copy_record(disk, record, file_nos[i], target, std::string(), false, checks))
            velto_session_set_result_num(s, velto_session_get_result_num(s) + 1);
        else
            failed++;
        velto_session_set_progress(s, (double)velto_session_get_result_num(s) / file_nos_num);
    }
    report_answers(checks.finish());
    if (velto_session_get_result_num(s) == handled)
        velto_session_set_progress(s, 1.0);
    report_failures(incident, failed, handled, function);
    return 0;
}

uint32_t recovery_quarnelo_file_to_buff(const uint32_t file_no, char *buff,
                                        const uint32_t buff_length, velto_incident_t *incident,
                                        const velto_quarnelo_result_t *result) {
    const char *const function = "recovery_quarnelo_file_to_buff";
    reset_incident(incident);
    if (result == NULL) {
        report(incident, -1, "empty pointer", function, 598);
        return 0;
    }
    if (file_no >= result->result_num) {
        report_missing(incident, file_no, result, function, 600);
        return 0;
    }
    const velto_quarnelo_meta_file_t *record = velto_quarnelo_record(result, file_no);
    if (record == NULL) {
        report(incident, -1, "empty pointer", function, 603);
        return 0;
    }
    // The separate code -100 tells a buffer that is too small from the other failures, which are
    // all -1, so a caller can come back with a larger one. It also bounds the size by a 32-bit
    // length, so the cast of the return value loses nothing.
    if (record->file_size > buff_length) {
        report(incident, -100, "insufficient buff", function, 607);
        return 0;
    }
    // An empty file returns 0 without an incident and without needing the disk. As failures return
    // 0 too, the incident is what tells them apart.
    if (record->file_size == 0)
        return 0;
    disk_t *disk = searched_disk(incident, function);
    if (disk == NULL)
        return 0;
    file_location_reader_t reader;
    file_location_reader_init(&reader, &record->location, record->file_size);
    uint64_t done = 0;
    while (reader.left > 0) {
        const uint32_t got = file_location_read(&reader, disk, buff + done, COPY_CHUNK);
        done += got;
        // Unlike the copy to a file, a read cut short counts as a full failure: the call returns
        // 0, although buff may already hold the first part of the file.
        if (reader.failed != 0 || got == 0) {
            report(incident, -1, "Disk unreadable!", function, __LINE__);
            return 0;
        }
    }
    return (uint32_t)done;
}

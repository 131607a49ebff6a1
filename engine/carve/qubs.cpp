// qubs.cpp - the block-size guess pass.
#include "carve/qubs.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "carve/file_found.h"
#include "core/log.h"
#include "disk/hdaccess.h"
#include "disk/hdcache.h"
#include "core/velto_session.h"

namespace {

const uint32_t READ_SIZE = 524288;
// The pass looks for the first files' starts to place the search's blocks; it stops at
// FILES_FOUND of them or once it has looked over GUESS_BYTES. Every start it examines lies
// a whole number of blocks from its range's start, so the offset it finds is the ranges'
// own whatever it reads; a search for a few formats, whose files are far apart, would
// otherwise read the whole disk twice.
const unsigned int FILES_FOUND = 10;
const uint64_t GUESS_BYTES = 64ull << 20;

// The READ_SIZE bytes at offset: where the cache holds them whole, in its slot (lent, never
// written here), else read into area (zeros for what cannot be read).
const unsigned char *read_at(disk_t *disk, unsigned char *area, const uint64_t offset) {
    const unsigned char *view = cache_view(disk, READ_SIZE, offset);
    if (view != NULL)
        return view;
    cache_view_release(disk);
    disk_pread_zero_filled(disk, area, READ_SIZE, offset);
    return area;
}

} // namespace

pstatus_t quarnelo_find_blocksize(struct qu_param *params, const struct qu_options *options,
                                  alloc_data_t *list_search_space) {
    disk_t *disk = params->disk;
    const uint32_t b = params->blocksize != 0 ? params->blocksize : 512;
    const uint32_t ss = disk->sector_size != 0 ? disk->sector_size : 512;
    params->file_nbr = 0;
    const uint32_t check_len = b > 65536 ? b : 65536;
    file_recovery_t *fr = static_cast<file_recovery_t *>(MALLOC(sizeof(file_recovery_t)));
    file_recovery_t *frn = static_cast<file_recovery_t *>(MALLOC(sizeof(file_recovery_t)));
    reset_file_recovery(fr);
    fr->blocksize = b;
    reset_file_recovery(frn);
    unsigned char *buffer_start = static_cast<unsigned char *>(MALLOC(b + READ_SIZE));
    unsigned char *data_area = buffer_start + b;
    // The previous block and the current one side by side, for a data check where they do
    // not lie so (the previous block is buffer_start's copy after a fresh read).
    unsigned char *pair = static_cast<unsigned char *>(MALLOC(2 * b));
    velto_session_t *session = global_vaz_velto_session;
    pstatus_t status = PSTATUS_OK;
    if (mv_list_empty(&list_search_space->list)) {
        if (options->verbose > 0)
            info_list_search_space(list_search_space, NULL, ss, options->keep_corrupted_file,
                                   options->verbose);
        (void)read_at(disk, data_area, 0);
    } else {
        alloc_data_t *current = mv_list_entry(list_search_space->list.next, alloc_data_t, list);
        uint64_t offset = current->start;
        if (options->verbose > 0)
            info_list_search_space(list_search_space, current, ss, options->keep_corrupted_file,
                                   options->verbose);
        const unsigned char *window = read_at(disk, data_area, offset);
        const unsigned char *buffer = window;
        const unsigned char *buffer_olddata = buffer_start;
        time_t previous_time = time(NULL);
        uint64_t looked = 0; // the bytes whose blocks were looked at
        const uint64_t part_sectors = params->partition->part_size / ss;
        while (true) {
            const uint64_t old_offset = offset;
            frn->blocksize = b;
            frn->file_stat = NULL;
            frn->location.start = offset;
            file_check_t *hit = header_check_lookup(buffer, check_len, 1, fr, frn);
            if (hit != NULL && hit->file_stat != NULL && hit->file_stat->file_hint != NULL) {
                current = file_found(current, offset, hit->file_stat);
                memcpy(fr, frn, sizeof(file_recovery_t));
                fr->file_stat = hit->file_stat;
                fr->location.start = offset;
                INIT_MV_LIST_HEAD(&fr->location.list);
                params->file_nbr++;
            }
            if (fr->file_stat != NULL) {
                if (fr->data_check != NULL) {
                    const unsigned char *blocks = buffer_olddata;
                    if (buffer_olddata + b != buffer) {
                        memcpy(pair, buffer_olddata, b);
                        memcpy(pair + b, buffer, b);
                        blocks = pair;
                    }
                    const data_check_t res = fr->data_check(blocks, 2 * b, fr);
                    fr->file_size += b;
                    if (res == DC_STOP || res == DC_ERROR)
                        reset_file_recovery(fr);
                } else {
                    fr->file_size += b;
                }
                if (fr->file_stat != NULL &&
                    at_max_filesize(fr->file_stat->file_hint->max_filesize, fr->file_size))
                    reset_file_recovery(fr);
            }
            looked += b;
            if (params->file_nbr >= FILES_FOUND || looked >= GUESS_BYTES)
                break;
            if (offset + b <= current->end) {
                offset += b;
            } else {
                struct mv_list_head *next = current->list.next;
                if (next == &list_search_space->list) {
                    reset_file_recovery(fr);
                    break;
                }
                current = mv_list_entry(next, alloc_data_t, list);
                offset = current->start;
            }
            if (offset == old_offset + b && buffer + b + check_len <= window + READ_SIZE) {
                buffer_olddata = buffer;
                buffer += b;
                continue;
            }
            memcpy(buffer_start, buffer, b);
            if (options->verbose > 1)
                log_verbose("Reading sector %10llu/%llu\n",
                            (unsigned long long)((offset - params->partition->part_offset) / ss),
                            (unsigned long long)((params->partition->part_size - 1) / ss));
            window = read_at(disk, data_area, offset);
            buffer = window;
            buffer_olddata = buffer_start;
            // This pass may read the whole disk: it reports progress and obeys a stop
            // request as the carving pass does.
            const time_t now = time(NULL);
            if (now > previous_time) {
                const uint64_t at = (offset - params->partition->part_offset) / ss;
                velto_session_set_progress(session, part_sectors > 0 ? (double)at / part_sectors : 0.0);
                previous_time = now;
                if (check_velto_session_flags(session, VELTO_SESSION_FLAG_STOP)) {
                    status = PSTATUS_STOP;
                    break;
                }
            }
        }
    }
    cache_view_release(disk);
    free(buffer_start);
    free(pair);
    free(fr);
    free(frn);
    return status;
}

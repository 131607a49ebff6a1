// qurecn.cpp - the search driver.
#include "carve/qurecn.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "carve/dfxml.h"
#include "carve/fat_unformat.h"
#include "carve/psearchn.h"
#include "carve/qubf.h"
#include "carve/qubs.h"
#include "carve/sessionp.h"
#include "core/intrf.h"
#include "core/log.h"
#include "disk/log_part.h"
#include "winapi.h"

namespace {

// The state a command text names, consuming it; -1 when it names none.
int state_from_command(char *cmd_run) {
    // A match is cut from cmd_run together with the commas before it, so the caller finds only the
    // rest of the command there. With no match the text stays as it was, leading commas included.
    char *p = cmd_run;
    while (*p == ',')
        p++;
    struct word {
        const char *text;
        int status;
        bool whole;
    };
    // The table is tried from the top and most entries compare as prefixes, so a longer name must
    // stand before its own beginning. Were "status=ext2_on" placed first, "status=ext2_on_bf"
    // would match it and leave "_bf" in the command.
    static const word words[] = {
        {"status=unformat", STATUS_UNFORMAT, false},
        {"status=find_offset", STATUS_FIND_OFFSET, false},
        {"status=ext2_on_bf", STATUS_EXT2_ON_BF, false},
        {"status=ext2_on_save_everything", STATUS_EXT2_ON_SAVE_EVERYTHING, true},
        {"status=ext2_on", STATUS_EXT2_ON, false},
        {"status=ext2_off_bf", STATUS_EXT2_OFF_BF, false},
        {"status=ext2_off_save_everything", STATUS_EXT2_OFF_SAVE_EVERYTHING, true},
        {"status=ext2_off", STATUS_EXT2_OFF, false},
    };
    for (const word &w : words) {
        const size_t n = strlen(w.text);
        if (w.whole ? strcmp(p, w.text) == 0 : strncmp(p, w.text, n) == 0) {
            // Source and target overlap in the same buffer, hence memmove; the + 1 carries the
            // terminating zero along.
            memmove(cmd_run, p + n, strlen(p + n) + 1);
            return w.status;
        }
    }
    return -1;
}

} // namespace

int quarnelo(struct qu_param *params, struct qu_options *options,
             alloc_data_t *list_search_space) {
    // Taken before the passes alter params->blocksize: the guess branch sets it to 512, and the
    // unformat pass gets this value put back afterwards. Zero means that no size was given and has
    // to be guessed.
    const unsigned int blocksize_on_entry = params->blocksize;
    params_reset(params, options);
    // Read after params_reset, so that a state named in the command replaces whatever state the
    // reset left.
    if (params->cmd_run != NULL && params->cmd_run[0] != '\0') {
        const int state = state_from_command(params->cmd_run);
        if (state >= 0)
            params->status = (quarnelo_status_t)state;
    }
    screen_buffer_reset();
    log_info("\nAnalyse\n");
    log_partition(params->disk, params->partition);
    params->dir_num = quarnelo_mkdir(params->recup_dir, params->dir_num);
    xml_open(params->recup_dir, params->dir_num);
    xml_setup(params->disk, params->partition);
    const uint32_t ss = params->disk->sector_size != 0 ? params->disk->sector_size : 512;
    // One turn is one pass. status_inc chooses the next state after a pass that went well; a stop
    // or an error sets STATUS_QUIT instead, which ends the loop.
    for (params->pass = 0; params->status != STATUS_QUIT; params->pass++) {
        const unsigned int files_before = params->file_nbr;
        log_info("Pass %u (blocksize=%u) ", params->pass, params->blocksize);
        log_info("%s\n", status_to_name(params->status));
        pstatus_t ind_stop = PSTATUS_OK;
        switch (params->status) {
        case STATUS_FIND_OFFSET: {
            uint64_t offset = 0;
            if (blocksize_on_entry > 0) {
                // With a given block size only the alignment is needed, and the first range
                // supplies it: a start of 1050112 with blocks of 4096 gives offset 1536. An empty
                // search space keeps 0.
                if (!mv_list_empty(&list_search_space->list))
                    offset = mv_list_entry(list_search_space->list.next, alloc_data_t, list)->start %
                             blocksize_on_entry;
                update_blocksize(params->blocksize, list_search_space, offset);
            } else {
                // The guess pass leaves its header marks in the search space, and find_blocksize
                // works out the offset from them, so this order matters. The block size itself is
                // then fixed at 512.
                ind_stop = quarnelo_find_blocksize(params, options, list_search_space);
                find_blocksize(list_search_space, ss, &offset);
                params->blocksize = 512;
                update_blocksize(512, list_search_space, offset);
            }
            break;
        }
        case STATUS_UNFORMAT:
            ind_stop = fat_unformat(params, options, list_search_space);
            params->blocksize = blocksize_on_entry;
            break;
        case STATUS_EXT2_ON_BF:
        case STATUS_EXT2_OFF_BF:
            ind_stop = quarnelo_bf(params, options, list_search_space);
            break;
        default:
            ind_stop = quarnelo_aux(params, options, list_search_space);
            break;
        }
        // Saved before status_inc, so the file names the pass that has just run along with the
        // search space it left.
        session_save(list_search_space, params, options);
        switch (ind_stop) {
        case PSTATUS_OK:
            status_inc(params, options);
            // Only a search that has run through all its states removes its session file; after a
            // stop or an error the file remains.
            if (params->status == STATUS_QUIT)
                _unlink(SESSION_FILENAME);
            break;
        case PSTATUS_STOP:
            // This must come before the change to STATUS_QUIT, because session_save returns at
            // once in that state without writing.
            if (session_save(list_search_space, params, options) == 0)
                log_flush();
            params->status = STATUS_QUIT;
            break;
        default:
            params->status = STATUS_QUIT;
            break;
        }
        const time_t elapsed = time(NULL) - params->real_start_time;
        // For example, 3725 seconds are logged as 1h02m05s.
        log_info("Elapsed time %uh%02um%02us\n", (unsigned int)(elapsed / 3600),
                 (unsigned int)(elapsed / 60 % 60), (unsigned int)(elapsed % 60));
        update_stats(params->file_stats, list_search_space);
        // Pass 0 is normally the offset search, whose guess counts header marks in file_nbr rather
        // than recovered files, so no file count is logged for it.
        if (params->pass > 0) {
            const unsigned int added = params->file_nbr - files_before;
            log_info("Pass %u +%u file%s\n", params->pass, added, added >= 2 ? "s" : "");
            write_stats_log(params->file_stats);
        }
        log_flush();
    }
    // Logs what is left of the search space, so it has to run before the list is freed.
    info_list_search_space(list_search_space, NULL, ss, options->keep_corrupted_file,
                           options->verbose);
    free_list_search_space(list_search_space);
    // The driver releases the statistics itself and clears the pointer, so that params does not
    // keep a dangling one.
    free(params->file_stats);
    params->file_stats = NULL;
    free_header_check();
    xml_shutdown();
    xml_close();
    return 0;
}

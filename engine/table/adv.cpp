// adv.cpp - the "advanced" menu of the command-text interface.
#include "table/adv.h"

#include <cstring>

#include "disk/fnctdsk.h"
#include "core/intrfn.h"
#include "core/log.h"
#include "disk/log_part.h"

// Reads the partition list through the disk's handler, logs it and then moves *current_cmd through
// the command text. Each pass either consumes some text or breaks, so the loop ends, and the
// caller finds the pointer at the first text not consumed.
int interface_adv(disk_t *disk, const int verbose, const int dump_ind, const int expert, char **current_cmd) {
    (void)dump_ind;
    (void)expert;
    log_info("\nInterface Advanced\n");
    list_part_t *list = nullptr;
    if (disk->arch != nullptr && disk->arch->read_part != nullptr)
        list = disk->arch->read_part(disk, verbose, 0);
    log_all_partitions(disk, list);
    static const char *const skipped[] = {"type", "addpart", "boot", "copy", "list", "undelete", "superblock"};
    const partition_t *selected = nullptr;
    while (current_cmd != nullptr && *current_cmd != nullptr) {
        while (**current_cmd == ',')
            (*current_cmd)++;
        const char c = **current_cmd;
        if (c >= '0' && c <= '9') {
            const uint64_t order = atouint64(*current_cmd);
            while (**current_cmd >= '0' && **current_cmd <= '9')
                (*current_cmd)++;
            selected = nullptr;
            for (const list_part_t *e = list; e != nullptr; e = e->next)
                if (e->part->order == order)
                    selected = e->part;
            // The digits have already been consumed, so the caller sees the text after the
            // unmatched number.
            if (selected == nullptr)
                break;
            continue;
        }
        int known = 0;
        for (const char *word : skipped) {
            const size_t n = strlen(word);
            // This is a prefix match: "boot" is taken from "bootx", and the "x" then ends the
            // walk.
            if (strncmp(*current_cmd, word, n) == 0) {
                *current_cmd += n;
                known = 1;
                break;
            }
        }
        if (!known)
            break;
    }
    // selected points into this list and must not be used once it is freed.
    part_free_list(list);
    return 0;
}

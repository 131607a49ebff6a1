// fnctdsk.cpp - disk and partition lists.
#include "disk/fnctdsk.h"

#include <cstdlib>
#include <cstring>

#include "disk/hdaccess.h"
#include "core/log.h"
#include "disk/log_part.h"

// ---------------------------------------------------------------------------------------
// Disk list
// ---------------------------------------------------------------------------------------
list_disk_t *insert_new_disk_aux(list_disk_t *list_disk, disk_t *disk, disk_t **the_disk)
{
    // Cleared first, so that a null disk leaves the caller with a null result rather than a stale
    // pointer.
    if (the_disk != nullptr)
        *the_disk = nullptr;
    if (disk == nullptr)
        return list_disk;
    list_disk_t *last = nullptr;
    for (list_disk_t *element = list_disk; element != nullptr; element = element->next) {
        // Records are the same disk only when both have a device text and the texts match; a
        // record without one is never a duplicate and is always appended.
        if (element->disk->device != nullptr && disk->device != nullptr &&
            strcmp(element->disk->device, disk->device) == 0) {
            // The list keeps its older record and the new one is given up here, so a caller must
            // go on with *the_disk and not with the pointer it passed in.
            disk->clean(disk);
            if (the_disk != nullptr)
                *the_disk = element->disk;
            return list_disk;
        }
        last = element;
    }
    list_disk_t *node = (list_disk_t *)MALLOC(sizeof(*node));
    // The node holds the pointer itself, not a copy: the record has to live as long as the list
    // does.
    node->disk = disk;
    node->prev = last;
    node->next = nullptr;
    if (the_disk != nullptr)
        *the_disk = disk;
    // Only the first insertion changes the head; later ones hang the node behind the last element
    // found by the loop.
    if (last == nullptr)
        return node;
    last->next = node;
    return list_disk;
}

list_disk_t *insert_new_disk(list_disk_t *list_disk, disk_t *disk)
{
    return insert_new_disk_aux(list_disk, disk, nullptr);
}

void log_disk_list(const list_disk_t *list_disk)
{
    log_info("Hard disk list\n");
    for (const list_disk_t *element = list_disk; element != nullptr; element = element->next) {
        disk_t *disk = element->disk;
        // One text line per disk is built from several log calls; model, serial and firmware are
        // left out when their pointer is null.
        log_info("%s, sector size=%u", disk->description(disk), disk->sector_size);
        if (disk->model != nullptr)
            log_info(" - %s", disk->model);
        if (disk->serial_no != nullptr)
            log_info(", S/N:%s", disk->serial_no);
        if (disk->fw_rev != nullptr)
            log_info(", FW:%s", disk->fw_rev);
        log_info("\n");
    }
    log_info("\n");
}

// ---------------------------------------------------------------------------------------
// Partition records and ordered lists
// ---------------------------------------------------------------------------------------
static void partition_defaults(partition_t *partition, const arch_fnct_t *arch)
{
    // Sets just the fields whose default is given by name or is not zero; the others must already
    // be zeroed by the caller, as partition_reset does with its memset.
    partition->part_type_sun = 255;
    partition->part_type_mac = 8;
    partition->order = 255;
    partition->status = STATUS_DELETED;
    partition->upart_type = UP_UNK;
    partition->errcode = BAD_NOERR;
    partition->arch = arch;
}

partition_t *partition_new(const arch_fnct_t *arch)
{
    partition_t *partition = (partition_t *)MALLOC(sizeof(*partition));
    partition_defaults(partition, arch);
    return partition;
}

void partition_reset(partition_t *partition, const arch_fnct_t *arch)
{
    // These two values are saved across the memset, so a record can be probed again at the same
    // place without losing where it starts.
    const uint64_t part_offset = partition->part_offset;
    const uint32_t part_type_humax = partition->part_type_humax;
    memset(partition, 0, sizeof(*partition));
    partition->part_offset = part_offset;
    partition->part_type_humax = part_type_humax;
    partition_defaults(partition, arch);
}

void dup_partition_t(partition_t *dst, const partition_t *src)
{
    // A flat copy: pointers inside the record, such as arch, are shared by both afterwards.
    memcpy(dst, src, sizeof(*dst));
}

list_part_t *element_new(partition_t *part)
{
    list_part_t *element = (list_part_t *)MALLOC(sizeof(*element));
    // The node refers to the partition without owning a copy, which lets several lists share the
    // same partitions.
    element->part = part;
    element->prev = nullptr;
    element->next = nullptr;
    element->to_be_removed = 0;
    return element;
}

// Links a new node for partition before cur (or after last when cur is none).
static list_part_t *link_partition(list_part_t *head, list_part_t *cur, list_part_t *last,
                                   partition_t *partition)
{
    list_part_t *node = element_new(partition);
    // No cur means the end of the list; with last null as well the list was empty and the node
    // becomes the head.
    if (cur == nullptr) {
        node->prev = last;
        if (last == nullptr)
            return node;
        last->next = node;
        return head;
    }
    node->next = cur;
    node->prev = cur->prev;
    if (cur->prev != nullptr)
        cur->prev->next = node;
    cur->prev = node;
    // Inserting before the old head makes the node the new head, so callers must always store the
    // returned pointer.
    return cur == head ? node : head;
}

list_part_t *insert_new_partition(list_part_t *list_part, partition_t *partition,
                                  const int force_insert, int *insert_error)
{
    *insert_error = 0;
    // Trails one step behind cur, so that when the loop runs out it names the tail to append to.
    list_part_t *last = nullptr;
    for (list_part_t *cur = list_part; cur != nullptr; cur = cur->next) {
        const partition_t *c = cur->part;
        // The list is taken to be sorted already, so the first entry that starts later marks the
        // place. For equal starts the smaller size goes first: offset 100 with size 50 lands
        // before offset 100 with size 80.
        if (partition->part_offset < c->part_offset)
            return link_partition(list_part, cur, last, partition);
        if (partition->part_offset == c->part_offset) {
            if (partition->part_size < c->part_size)
                return link_partition(list_part, cur, last, partition);
            if (partition->part_size == c->part_size) {
                if (force_insert) {
                    // Forced entries of the same range are ordered by sb_offset; on a tie the walk
                    // goes on, so the newcomer ends up behind those already listed.
                    if (partition->sb_offset < c->sb_offset)
                        return link_partition(list_part, cur, last, partition);
                } else if (partition->part_type_i386 == c->part_type_i386 &&
                           partition->part_type_mac == c->part_type_mac &&
                           partition->part_type_sun == c->part_type_sun &&
                           partition->part_type_xbox == c->part_type_xbox &&
                           (partition->upart_type == c->upart_type ||
                            partition->upart_type == UP_UNK)) {
                    // A merge keeps the listed record and only lets a deleted one take over the
                    // status of the newcomer.
                    if (c->status == STATUS_DELETED)
                        cur->part->status = partition->status;
                    *insert_error = 1;
                    return list_part;
                } else {
                    return link_partition(list_part, cur, last, partition);
                }
            }
        }
        last = cur;
    }
    return link_partition(list_part, nullptr, last, partition);
}

list_part_t *gen_sorted_partition_list(const list_part_t *list_part)
{
    list_part_t *sorted = nullptr;
    for (const list_part_t *element = list_part; element != nullptr; element = element->next) {
        if (element->part->status != STATUS_DELETED) {
            int insert_error = 0;
            // Forced insertion never merges or sets insert_error, so no partition is dropped. Only
            // new nodes are made; the source list keeps its own nodes and order.
            sorted = insert_new_partition(sorted, element->part, 1, &insert_error);
        }
    }
    return sorted;
}

list_part_t *sort_partition_list(list_part_t *list_part)
{
    list_part_t *sorted = nullptr;
    list_part_t *element = list_part;
    while (element != nullptr) {
        // Read before the node is freed below. Every old node is released and replaced, so the old
        // head pointer is invalid after the call.
        list_part_t *next = element->next;
        int insert_error = 0;
        sorted = insert_new_partition(sorted, element->part, 0, &insert_error);
        // A merged partition is in no list any more, so it is freed here; pointers to it held
        // elsewhere would dangle.
        if (insert_error > 0)
            free(element->part);
        free(element);
        element = next;
    }
    return sorted;
}

int is_part_overlapping(const list_part_t *list_part)
{
    if (list_part == nullptr)
        return 0;
    // Comparing neighbours is enough in a list sorted by offset: a partition that reaches a later
    // one also reaches the one between them.
    for (const list_part_t *element = list_part; element->next != nullptr;
         element = element->next) {
        const partition_t *a = element->part;
        const partition_t *b = element->next->part;
        // Compares the last byte of a with the first of b: offset 0 and size 100 ends at 99, so b
        // at 100 is fine and b at 99 overlaps.
        if (a->part_offset + a->part_size - 1 >= b->part_offset)
            return 1;
        // A logical partition needs room in front of it for the extended boot record that
        // describes it, so directly touching the previous one counts as a conflict.
        if ((a->status == STATUS_PRIM || a->status == STATUS_PRIM_BOOT ||
             a->status == STATUS_LOG) &&
            b->status == STATUS_LOG && a->part_offset + a->part_size == b->part_offset)
            return 1;
    }
    return 0;
}

// The handlers are told apart by their option keyword, so that this layer needs none of
// their tables.
static bool arch_is(const arch_fnct_t *arch, const char *option)
{
    return arch != nullptr && arch->part_name_option != nullptr &&
           strcmp(arch->part_name_option, option) == 0;
}

int is_part_linux(const partition_t *partition)
{
    // Each table type has its own type field, so only the one belonging to the handler is looked
    // at; other handlers, or none, give 0.
    if (arch_is(partition->arch, "partition_i386"))
        return partition->part_type_i386 == 0x83;
    if (arch_is(partition->arch, "partition_sun"))
        return partition->part_type_sun == 0x83;
    if (arch_is(partition->arch, "partition_mac"))
        return partition->part_type_mac == 0x83;
    return 0;
}

static unsigned int geometry_score(disk_t *disk, const list_part_t *list_part,
                                   const unsigned int heads, const int verbose)
{
    // Changes the record it is given, because offset2head reads the head count from there; this is
    // why the caller passes a scratch copy.
    disk->geom.heads_per_cylinder = heads;
    const uint32_t ss = disk_sector_size(disk);
    const uint32_t sectors = disk->geom.sectors_per_head != 0 ? disk->geom.sectors_per_head : 1;
    unsigned int score = 0;
    for (const list_part_t *element = list_part; element != nullptr; element = element->next) {
        const partition_t *partition = element->part;
        const uint64_t start = partition->part_offset / ss;
        // A fitting partition starts on the first sector of head 0 or 1. With 63 sectors per head,
        // sector 63 passes (head 1) while sector 2048 does not, as 2048 % 63 is 32.
        if (start % sectors != 0 || offset2head(disk, partition->part_offset) > 1)
            continue;
        score++;
        // A second point goes to a partition whose last byte lies on the last head, that is, one
        // that ends with its cylinder track. Each partition thus adds 0, 1 or 2.
        if (offset2head(disk, partition->part_offset + partition->part_size - 1) == heads - 1) {
            score++;
            if (verbose >= 2)
                log_partition(disk, partition);
        }
    }
    if (score > 0)
        log_info("get_geometry_from_list_part_aux head=%u nbr=%u\n", heads, score);
    return score;
}

unsigned int get_geometry_from_list_part(const disk_t *disk, const list_part_t *list_part,
                                         const int verbose)
{
    static const unsigned int candidates[] = {8, 16, 32, 64, 128, 240, 255};
    // Scoring overwrites the head count, so it works on a copy and the const disk stays as it was.
    disk_t copy;
    memcpy(&copy, disk, sizeof(copy));
    unsigned int best_heads = disk->geom.heads_per_cylinder;
    // The current head count sets the score to reach.
    unsigned int best_score = geometry_score(&copy, list_part, best_heads, verbose);
    for (const unsigned int heads : candidates) {
        const unsigned int score = geometry_score(&copy, list_part, heads, verbose);
        // Ties go to the later, larger candidate. When nothing fits, as with an empty list, all
        // scores are 0 and the result is 255.
        if (score >= best_score) {
            best_score = score;
            best_heads = heads;
        }
    }
    return best_heads;
}

char get_partition_status(const partition_t *partition)
{
    switch (partition->status) {
    case STATUS_DELETED: return 'D';
    case STATUS_PRIM: return 'P';
    case STATUS_PRIM_BOOT: return '*';
    case STATUS_LOG: return 'L';
    case STATUS_EXT: return 'E';
    case STATUS_EXT_IN_EXT: return 'X';
    }
    // Reached for a status outside the six above.
    return ' ';
}

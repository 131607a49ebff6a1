// velto_marvolin.cpp - the table-handler choice.
#include "table/velto_marvolin.h"

#include "disk/fnctdsk.h"
#include "table/parti386.h"
#include "table/partgpt.h"
#include "table/partnone.h"

namespace {

// An empty (NULL) list counts as 0, and entries of type UP_UNK are passed over.
unsigned int count_recognised(const list_part_t *list_part)
{
    unsigned int n = 0;
    for (const list_part_t *e = list_part; e != NULL; e = e->next)
        if (e->part->upart_type != UP_UNK)
            n++;
    return n;
}

} // namespace

void velto_detect_disk_arch(disk_t *disk)
{
    // Each handler is put in disk->arch before its read_part runs, so the disk names the handler
    // that is reading it.
    disk->arch = &arch_none;
    list_part_t *list_none = arch_none.read_part(disk, 0, 0);
    const int whole_disk = list_none != NULL && list_none->part->upart_type != UP_UNK;
    part_free_list(list_none);
    if (whole_disk)
        return;
    disk->arch = &arch_i386;
    list_part_t *list_i386 = arch_i386.read_part(disk, 0, 0);
    disk->arch = &arch_gpt;
    list_part_t *list_gpt = arch_gpt.read_part(disk, 0, 0);
    // With 3 recognised partitions from GPT and 1 from the MBR, GPT is chosen; with 1 and 1 the
    // MBR stays.
    if (list_i386 != NULL && list_gpt != NULL)
        disk->arch = count_recognised(list_gpt) > count_recognised(list_i386) ? &arch_gpt : &arch_i386;
    else if (list_i386 != NULL)
        disk->arch = &arch_i386;
    else
        disk->arch = &arch_gpt;
    part_free_list(list_i386);
    part_free_list(list_gpt);
}

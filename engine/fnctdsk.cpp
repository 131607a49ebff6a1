// fnctdsk.cpp - disk and partition lists.
#include "fnctdsk.h"

#include <cstdlib>

// Releases linked lists node by node, reading each next pointer before its node is freed. The
// functions differ in what happens to the payload: disks go through their own clean callback, when
// set, while partitions are freed or left alone. A null list is accepted.
int delete_list_disk(list_disk_t *list_disk) {
    int write_used = 0;
    while (list_disk != nullptr) {
        list_disk_t *next = list_disk->next;
        disk_t *disk = list_disk->disk;
        if (disk != nullptr) {
            write_used |= disk->write_used;
            if (disk->clean != nullptr)
                disk->clean(disk);
        }
        free(list_disk);
        list_disk = next;
    }
    return write_used;
}

void part_free_list(list_part_t *list_part) {
    while (list_part != nullptr) {
        list_part_t *next = list_part->next;
        free(list_part->part);
        free(list_part);
        list_part = next;
    }
}

void part_free_list_only(list_part_t *list_part) {
    while (list_part != nullptr) {
        list_part_t *next = list_part->next;
        free(list_part);
        list_part = next;
    }
}

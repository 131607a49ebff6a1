// file_found.cpp - the header mark of the search space.
#include "carve/file_found.h"

#include "core/common.h"

static alloc_data_t *new_mark_range(const uint64_t start, const uint64_t end,
                                    file_stat_t *file_stat) {
    alloc_data_t *r = static_cast<alloc_data_t *>(MALLOC(sizeof(alloc_data_t)));
    r->start = start;
    r->end = end;
    r->file_stat = file_stat;
    r->data = 1;
    return r;
}

alloc_data_t *file_found(alloc_data_t *current_search_space, const uint64_t offset,
                         file_stat_t *file_stat) {
    if (current_search_space == NULL)
        return NULL;
    if (current_search_space->start == offset) {
        current_search_space->file_stat = file_stat;
        current_search_space->data = 1;
        return current_search_space;
    }
    if (current_search_space->start < offset && offset <= current_search_space->end) {
        alloc_data_t *n = new_mark_range(offset, current_search_space->end, file_stat);
        current_search_space->end = offset - 1;
        __mv_list_add(&n->list, &current_search_space->list, current_search_space->list.next);
        return n;
    }
    return current_search_space;
}

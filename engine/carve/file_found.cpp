// file_found.cpp - the header mark of the search space, and a found file's bytes.
#include "carve/file_found.h"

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

// Moves the reader to the data run after the one it stands on (the first one when it
// stands on the head), or past the runs, where the file goes on contiguously.
static void next_data_run(file_location_reader_t *reader) {
    for (const struct mv_list_head *p = reader->run->next; p != reader->head; p = p->next) {
        const alloc_list_t *run = mv_list_entry(const_cast<struct mv_list_head *>(p),
                                                alloc_list_t, list);
        if (run->data != 0 && run->start <= run->end) {
            reader->run = p;
            reader->at = run->start;
            reader->run_left = run->end - run->start + 1;
            return;
        }
    }
    reader->run = reader->head;
    reader->run_left = UINT64_MAX;
}

void file_location_reader_init(file_location_reader_t *reader, const alloc_list_t *location,
                               const uint64_t file_size) {
    reader->head = &location->list;
    reader->run = reader->head;
    reader->at = location->start;
    reader->run_left = 0;
    reader->left = file_size;
    reader->failed = 0;
    next_data_run(reader);
}

uint32_t file_location_read(file_location_reader_t *reader, disk_t *disk, void *buffer,
                            const uint32_t size) {
    unsigned char *out = static_cast<unsigned char *>(buffer);
    uint32_t placed = 0;
    while (placed < size && reader->left > 0 && reader->failed == 0) {
        if (reader->run_left == 0) {
            next_data_run(reader);
            continue;
        }
        uint64_t piece = size - placed;
        if (piece > reader->run_left)
            piece = reader->run_left;
        if (piece > reader->left)
            piece = reader->left;
        const int got = disk->pread(disk, out + placed, (uint32_t)piece, reader->at);
        const uint32_t good = got > 0 ? (uint32_t)got : 0;
        placed += good < piece ? good : (uint32_t)piece;
        if (good < piece) {
            reader->failed = 1;
            break;
        }
        reader->at += piece;
        if (reader->run_left != UINT64_MAX)
            reader->run_left -= piece;
        reader->left -= piece;
    }
    return placed;
}

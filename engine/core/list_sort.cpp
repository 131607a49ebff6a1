// list_sort.cpp - bottom-up merge sort of a circular list, without allocation.
#include "core/list_sort.h"

namespace {

typedef int (*list_cmp_t)(const struct mv_list_head *a, const struct mv_list_head *b);

// Pending runs kept at levels 0 to MAX_LIST_LENGTH_BITS.
constexpr int MAX_LIST_LENGTH_BITS = 20;

// Merges two NULL-terminated runs; a's nodes win ties.
struct mv_list_head *merge(list_cmp_t cmp, struct mv_list_head *a, struct mv_list_head *b) {
    struct mv_list_head head;
    struct mv_list_head *tail = &head;
    while (a != nullptr && b != nullptr) {
        if (cmp(a, b) > 0) {
            tail->next = b;
            b = b->next;
        } else {
            tail->next = a;
            a = a->next;
        }
        tail = tail->next;
    }
    tail->next = (a != nullptr ? a : b);
    return head.next;
}

// The last merge: also rebuilds the prev links and closes the circle through head.
void merge_and_restore_back_links(list_cmp_t cmp, struct mv_list_head *head,
                                  struct mv_list_head *a, struct mv_list_head *b) {
    struct mv_list_head *tail = head;
    while (a != nullptr && b != nullptr) {
        if (cmp(a, b) > 0) {
            tail->next = b;
            b->prev = tail;
            b = b->next;
        } else {
            tail->next = a;
            a->prev = tail;
            a = a->next;
        }
        tail = tail->next;
    }
    tail->next = (a != nullptr ? a : b);
    while (tail->next != nullptr) {
        // The rest of the run is already in order; cmp is still called once per node.
        cmp(tail->next, tail->next);
        tail->next->prev = tail;
        tail = tail->next;
    }
    tail->next = head;
    head->prev = tail;
}

} // namespace

void mv_list_sort(struct mv_list_head *head, list_cmp_t cmp) {
    struct mv_list_head *part[MAX_LIST_LENGTH_BITS + 1];
    int max_lev = 0;
    if (mv_list_empty(head) || head->next == head->prev)
        return; // no node or one node
    for (int lev = 0; lev <= MAX_LIST_LENGTH_BITS; lev++)
        part[lev] = nullptr;
    head->prev->next = nullptr; // open the circle into a chain from head->next
    struct mv_list_head *list = head->next;
    while (list != nullptr) {
        struct mv_list_head *cur = list;
        list = list->next;
        cur->next = nullptr;
        int lev = 0;
        for (; part[lev] != nullptr; lev++) {
            cur = merge(cmp, part[lev], cur);
            part[lev] = nullptr;
        }
        if (lev > max_lev) {
            if (lev >= MAX_LIST_LENGTH_BITS)
                lev--; // level 19 was just emptied by the merges above
            max_lev = lev;
        }
        part[lev] = cur;
    }
    for (int lev = 0; lev < max_lev; lev++) {
        if (part[lev] != nullptr)
            list = merge(cmp, part[lev], list);
    }
    merge_and_restore_back_links(cmp, head, part[max_lev], list);
}

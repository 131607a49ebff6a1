// mv_list.h - circular doubly linked lists with the link embedded in the record.
//
// A list has a head node owned by the list's owner; an empty list is a head whose next
// and prev point to itself.  A record is found from its embedded link with
// mv_list_entry.  The list never owns the records: whoever unlinks a record frees it.
#pragma once

#include <cstddef>

struct mv_list_head {
    struct mv_list_head *next;
    struct mv_list_head *prev;
};

// Values left in an unlinked node, so that a later use of the stale node fails at once.
#define MV_LIST_POISON1 ((struct mv_list_head *)0x00100100)
#define MV_LIST_POISON2 ((struct mv_list_head *)0x00200200)

#define MV_LIST_HEAD_INIT(name) {&(name), &(name)}
#define MV_LIST_HEAD(name) struct mv_list_head name = MV_LIST_HEAD_INIT(name)

// Makes head an empty list.
static inline void INIT_MV_LIST_HEAD(struct mv_list_head *head) {
    head->next = head;
    head->prev = head;
}

// Links newe between the adjacent nodes prev and next.
static inline void __mv_list_add(struct mv_list_head *newe, struct mv_list_head *prev,
                                 struct mv_list_head *next) {
    next->prev = newe;
    newe->next = next;
    newe->prev = prev;
    prev->next = newe;
}

// Inserts newe directly after head (front of the list).
static inline void mv_list_add(struct mv_list_head *newe, struct mv_list_head *head) {
    __mv_list_add(newe, head, head->next);
}

// Inserts newe directly before head (back of the list).
static inline void mv_list_add_tail(struct mv_list_head *newe, struct mv_list_head *head) {
    __mv_list_add(newe, head->prev, head);
}

// Joins two nodes, dropping whatever lay between them.
static inline void __mv_list_del(struct mv_list_head *prev, struct mv_list_head *next) {
    next->prev = prev;
    prev->next = next;
}

// Unlinks entry and poisons its links.
static inline void mv_list_del(struct mv_list_head *entry) {
    __mv_list_del(entry->prev, entry->next);
    entry->next = MV_LIST_POISON1;
    entry->prev = MV_LIST_POISON2;
}

static inline int mv_list_empty(const struct mv_list_head *head) {
    return head->next == head;
}

// Walks from the front and inserts newe before the first node pos with
// compar(newe, pos) < 0, or at the back: a new node goes behind the nodes equal to it.
static inline void mv_list_add_sorted(struct mv_list_head *newe, struct mv_list_head *head,
                                      int (*compar)(const struct mv_list_head *a,
                                                    const struct mv_list_head *b)) {
    struct mv_list_head *pos;
    for (pos = head->next; pos != head; pos = pos->next) {
        if (compar(newe, pos) < 0) {
            __mv_list_add(newe, pos->prev, pos);
            return;
        }
    }
    mv_list_add_tail(newe, head);
}

// The record of type `type` whose member `member` is the link ptr.
#define mv_list_entry(ptr, type, member)                                                       \
    (reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) - offsetof(type, member)))

// Iterates pos over the nodes from the front; the body must not unlink pos.
#define mv_list_for_each(pos, head) for ((pos) = (head)->next; (pos) != (head); (pos) = (pos)->next)

// Iterates pos over the nodes, n holding the following node, so that the body may unlink
// and free pos.
#define mv_list_for_each_safe(pos, n, head)                                                    \
    for ((pos) = (head)->next, (n) = (pos)->next; (pos) != (head); (pos) = (n), (n) = (pos)->next)

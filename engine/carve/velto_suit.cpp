// velto_suit.cpp - the combined-search result.
#include "carve/velto_suit.h"

#include <cstdlib>

#include "core/log.h"
#include "core/velto_incident.h"
#include "core/velto_session.h"

velto_suit_result_struct_t *new_suit_result(void) {
    return static_cast<velto_suit_result_struct_t *>(
        calloc(1, sizeof(velto_suit_result_struct_t)));
}

velto_parts_result_struct_t *velto_insert_new_partition_result(
    velto_parts_result_struct_t *list_part, partition_t *part) {
    velto_session_t *s = global_vaz_velto_session;
    uint32_t count = 0;
    velto_parts_result_struct_t *last = NULL;
    for (velto_parts_result_struct_t *node = list_part; node != NULL; node = node->next) {
        last = node;
        count++;
    }
    velto_parts_result_struct_t *node = static_cast<velto_parts_result_struct_t *>(
        calloc(1, sizeof(velto_parts_result_struct_t)));
    if (node == NULL)
        return list_part;
    node->part = part;
    node->num = count + 1;
    node->result_num = velto_session_get_result_num(s);
    node->result = s->result;
    node->free_result = s->free_result;
    s->result = NULL;
    s->free_result = NULL;
    if (node->result == NULL)
        log_debug("new_element->result == NULL part_num is %d\n", node->num);
    node->prev = last;
    if (last == NULL)
        return node;
    last->next = node;
    return list_part;
}

void free_velto_suit_result(void *p) {
    velto_suit_result_struct_t *suit = static_cast<velto_suit_result_struct_t *>(p);
    if (suit == NULL)
        return;
    velto_session_t *s = global_vaz_velto_session;
    velto_parts_result_struct_t *node = suit->list_parts_result;
    while (node != NULL) {
        velto_parts_result_struct_t *next = node->next;
        if (node->free_result != NULL) {
            node->free_result(node->result);
        } else if (node->result != NULL && s != NULL && s->velto_incident != NULL) {
            // Reported, and the release goes on: stopping here would keep every later
            // node's mount or database and the carving result for good. A node whose
            // scan left no result has nothing to release and reports nothing: the
            // session's error record belongs to the task that frees the result.
            set_velto_incident(s->velto_incident, -1, "function pointer is empty",
                               "velto_suit", "free_velto_suit_result", __LINE__);
        }
        free(node);
        node = next;
    }
    if (suit->quarnelo_result != NULL)
        velto_session_free_quarnelo_search_result(suit->quarnelo_result);
    free(suit);
}

void velto_init_suit_search_result(void) {
    velto_session_t *s = global_vaz_velto_session;
    if (s->free_result != NULL) {
        s->free_result(s->result);
        s->result = NULL;
        s->free_result = NULL;
        s->result_type = VELTO_RESULT_NONE;
    }
    if (s->velto_incident != NULL)
        reset_velto_incident(s->velto_incident);
}

// velto_hashmap.cpp - the open-addressing hash map of the NTFS path rebuild.
#include "browse/velto_hashmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/crc.h"

namespace {

hashmap_map *as_map(map_t in) {
    return static_cast<hashmap_map *>(in);
}

// The slot a key hashes to in a table of table_size slots.
uint32_t velto_hashmap_hash_int(const hashmap_map *m, uint32_t key) {
    uint32_t x = crc32(key);
    x += (x << 12);
    x ^= (x >> 22);
    x += (x << 4);
    x ^= (x >> 9);
    x += (x << 10);
    x ^= (x >> 2);
    x += (x << 7);
    x ^= (x >> 12);
    x = (x >> 3) * 0x9E3779B1u;
    return x % static_cast<uint32_t>(m->table_size);
}

// The slot put stores key in: the first free slot or the key's own among the 8 probed;
// MAP_FULL when there is none or the table is half full.
int velto_hashmap_hash(const hashmap_map *m, uint32_t key) {
    if (m->size >= m->table_size / 2)
        return MAP_FULL;
    uint32_t curr = velto_hashmap_hash_int(m, key);
    for (int i = 0; i < VELTO_HASHMAP_CHAIN_LENGTH; i++) {
        const hashmap_element &e = m->data[curr];
        if (e.in_use == 0 || e.key == key)
            return static_cast<int>(curr);
        curr = (curr + 1) % static_cast<uint32_t>(m->table_size);
    }
    return MAP_FULL;
}

// Stores into a table that is known to have room for key (no growing).
int place(hashmap_map *m, uint32_t key, any_t value) {
    const int index = velto_hashmap_hash(m, key);
    if (index < 0)
        return index;
    m->data[index].key = key;
    m->data[index].data = value;
    m->data[index].in_use = 1;
    m->size++;
    return MAP_OK;
}

// Doubles the table. Keys that fitted their probe runs need not fit the doubled table: a
// run that wrapped past the last slot lands at the table's start, behind keys re-placed
// before it. The size doubles again until every key has a slot, up to
// VELTO_HASHMAP_MAX_SIZE slots. Each new table is filled completely before it replaces the
// old one, so a failure leaves the map as it was.
int velto_hashmap_rehash(hashmap_map *m) {
    for (int64_t size = 2 * static_cast<int64_t>(m->table_size); size <= VELTO_HASHMAP_MAX_SIZE;
         size *= 2) {
        hashmap_map grown;
        grown.table_size = static_cast<int32_t>(size);
        grown.size = 0;
        grown.data =
            static_cast<hashmap_element *>(calloc(grown.table_size, sizeof(hashmap_element)));
        if (grown.data == nullptr)
            return MAP_OMEM;
        bool placed = true;
        for (int32_t i = 0; i < m->table_size && placed; i++)
            if (m->data[i].in_use != 0)
                placed = place(&grown, m->data[i].key, m->data[i].data) == MAP_OK;
        if (placed) {
            free(m->data);
            *m = grown;
            return MAP_OK;
        }
        free(grown.data);
    }
    return MAP_OMEM;
}

// The slot holding key among the 8 probed, or -1. Empty slots do not end the probe.
int find(const hashmap_map *m, uint32_t key) {
    uint32_t curr = velto_hashmap_hash_int(m, key);
    for (int i = 0; i < VELTO_HASHMAP_CHAIN_LENGTH; i++) {
        const hashmap_element &e = m->data[curr];
        if (e.in_use == 1 && e.key == key)
            return static_cast<int>(curr);
        curr = (curr + 1) % static_cast<uint32_t>(m->table_size);
    }
    return -1;
}

} // namespace

uint32_t crc32(uint32_t key) {
    char text[256];
    const int len = snprintf(text, sizeof(text), "%d", static_cast<int32_t>(key));
    return get_crc32(text, static_cast<uint32_t>(len), 0);
}

map_t velto_hashmap_new(void) {
    hashmap_map *m = static_cast<hashmap_map *>(malloc(sizeof(hashmap_map)));
    if (m == nullptr)
        return nullptr;
    m->data = static_cast<hashmap_element *>(
        calloc(VELTO_HASHMAP_INITIAL_SIZE, sizeof(hashmap_element)));
    if (m->data == nullptr) {
        free(m);
        return nullptr;
    }
    m->table_size = VELTO_HASHMAP_INITIAL_SIZE;
    m->size = 0;
    return m;
}

int velto_hashmap_put(map_t in, uint32_t key, any_t value) {
    hashmap_map *m = as_map(in);
    if (m == nullptr)
        return MAP_MISSING;
    int index = velto_hashmap_hash(m, key);
    while (index == MAP_FULL) {
        if (velto_hashmap_rehash(m) != MAP_OK) {
            printf("MAP_OMEM is yes!\n");
            return MAP_OMEM;
        }
        index = velto_hashmap_hash(m, key);
    }
    m->data[index].key = key;
    m->data[index].data = value;
    m->data[index].in_use = 1;
    m->size++;
    return MAP_OK;
}

int velto_hashmap_get(map_t in, uint32_t key, any_t *arg) {
    const hashmap_map *m = as_map(in);
    if (m == nullptr)
        return MAP_MISSING;
    const int index = find(m, key);
    if (index < 0) {
        *arg = nullptr;
        return MAP_MISSING;
    }
    *arg = m->data[index].data;
    return MAP_OK;
}

int velto_hashmap_remove(map_t in, uint32_t key) {
    hashmap_map *m = as_map(in);
    if (m == nullptr)
        return MAP_MISSING;
    const int index = find(m, key);
    if (index < 0)
        return MAP_MISSING;
    m->data[index].in_use = 0;
    m->data[index].data = nullptr;
    m->data[index].key = 0;
    m->size--;
    return MAP_OK;
}

int velto_hashmap_iterate(map_t in) {
    hashmap_map *m = as_map(in);
    if (m == nullptr || m->size <= 0)
        return MAP_MISSING;
    for (int32_t i = 0; i < m->table_size; i++) {
        if (m->data[i].in_use == 0)
            continue;
        free(m->data[i].data);
        m->data[i].data = nullptr;
    }
    return MAP_OK;
}

void velto_hashmap_free(map_t in) {
    hashmap_map *m = as_map(in);
    if (m == nullptr)
        return;
    free(m->data);
    free(m);
}

int velto_hashmap_length(map_t in) {
    const hashmap_map *m = as_map(in);
    return m == nullptr ? 0 : m->size;
}

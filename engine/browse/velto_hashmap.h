// velto_hashmap.h - an open-addressing hash map from 32-bit keys to untyped values, used
// by the NTFS scan to map a directory's MFT record number to its path value.
//
// A key hashes through its decimal text ("%d", so keys of 2^31 and above read as negative
// numbers): CRC-32 of the text, a shift mix, a multiplicative spread. Put probes at most 8
// slots from the hashed one and doubles the table when they are all taken or the table
// is half full (again and again while the keys do not all fit, up to
// VELTO_HASHMAP_MAX_SIZE slots). The map never owns its values, except that iterate frees
// them.
#pragma once

#include <cstdint>

typedef void *any_t;
typedef void *map_t;

#define MAP_OK 0
#define MAP_OMEM -1    // out of memory
#define MAP_FULL -2    // no usable slot (inside put and rehash)
#define MAP_MISSING -3 // key absent, or no map

#define VELTO_HASHMAP_INITIAL_SIZE 524288
#define VELTO_HASHMAP_CHAIN_LENGTH 8
#define VELTO_HASHMAP_MAX_SIZE (1 << 30)

typedef struct hashmap_element {
    uint32_t key;
    int32_t in_use;
    any_t data;
} hashmap_element;

typedef struct hashmap_map {
    int32_t table_size;
    int32_t size; // insertions, replacements included
    hashmap_element *data;
} hashmap_map;

// A new empty map of 524288 slots, or NULL when memory is short.
map_t velto_hashmap_new(void);
// Stores value under key, replacing an earlier value of that key; MAP_OK, or MAP_OMEM
// when the table could not grow or reached VELTO_HASHMAP_MAX_SIZE slots without room for
// the key (the map then holds what it held before).
int velto_hashmap_put(map_t in, uint32_t key, any_t value);
// MAP_OK and the value; MAP_MISSING with *arg set to NULL when the key is absent;
// MAP_MISSING with *arg untouched when there is no map.
int velto_hashmap_get(map_t in, uint32_t key, any_t *arg);
// MAP_OK when the key was removed, MAP_MISSING when absent.
int velto_hashmap_remove(map_t in, uint32_t key);
// Frees every stored value (the keys stay, with NULL values); MAP_MISSING when there is
// no map or it never held anything, else MAP_OK.
int velto_hashmap_iterate(map_t in);
// Frees the map, not its values; NULL is accepted.
void velto_hashmap_free(map_t in);
// The insertion count, 0 for no map.
int velto_hashmap_length(map_t in);
// CRC-32 of the key's "%d" text: reflected table, start 0, no final complement.
uint32_t crc32(uint32_t key);

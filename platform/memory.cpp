// memory.cpp - the process's cores and its memory allocator's pools.
#include "winapi.h"

#include <malloc.h>
#include <sched.h>

unsigned vtmv_usable_cores(void) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 1;
    const int n = CPU_COUNT(&set);
    return n < 1 ? 1 : (unsigned)n;
}

void vtmv_bound_memory_pools(void) { mallopt(M_ARENA_MAX, 1); }

// io_redir.h - read redirection: reads of chosen byte ranges of a disk are served from
// another place on the same disk, or from memory; everything else passes through.
#pragma once

#include <cstdint>

#include "core/common.h"

struct list_redir_t {
    uint64_t org_offset; // first redirected byte
    uint64_t new_offset; // where those bytes are read instead
    uint32_t size;
    const void *mem; // bytes served instead of a disk read, or NULL (not owned)
    list_redir_t *prev;
    list_redir_t *next;
};

struct info_io_redir {
    disk_t *disk_car; // the record as it was before the first redirection (owned)
    list_redir_t *list_redir;
};

// Redirects size bytes at org_offset to new_offset (or to mem).  0, or 1 when org_offset
// lies inside an existing redirection.
int io_redir_add_redir(disk_t *disk, const uint64_t org_offset, const unsigned int size,
                       const uint64_t new_offset, const void *mem);
// Removes the redirection starting at org_offset; the last removal gives the record back
// exactly as it was.  0, or 1 when there is none.
int io_redir_del_redir(disk_t *disk, uint64_t org_offset);

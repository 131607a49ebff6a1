// velto_disk.h - the disk record the service reads.
#pragma once

#include <cstdint>

#include "core/common.h"
#include "core/velto_incident.h"

typedef struct velto_disk_struct {
    char description[256]; // the disk's long description
    uint64_t disk_bytes;   // disk_size
} velto_disk_t;

// Fills velto_disk from the disk; a disk without a description fills incident instead.
void translate_to_velto_disk(disk_t *disk, velto_disk_t *velto_disk, velto_incident_t *incident);

velto_disk_t *new_velto_disk(void);
void reset_velto_disk(velto_disk_t *velto_disk);
void free_velto_disk(velto_disk_t *velto_disk);

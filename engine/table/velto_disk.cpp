// velto_disk.cpp - the disk record the service reads.
#include "table/velto_disk.h"

#include <cstdlib>
#include <cstring>

// The record is zeroed first, so a disk without a description leaves it with empty text and a size
// of 0, and a caller learns of the failure from incident.
void translate_to_velto_disk(disk_t *disk, velto_disk_t *velto_disk, velto_incident_t *incident)
{
    memset(velto_disk, 0, sizeof(*velto_disk));
    reset_velto_incident(incident);
    const char *description = disk->description != NULL ? disk->description(disk) : NULL;
    if (description == NULL) {
        set_velto_incident(incident, -1, "Calling marvolin 'disk->description' FAIL!", "velto_disk",
                           "translate_to_velto_disk", __LINE__);
        return;
    }
    // Copies at most 255 bytes. strncpy adds no terminator when the text fills that room, so the
    // last byte is set by hand.
    strncpy(velto_disk->description, description, sizeof(velto_disk->description) - 1);
    velto_disk->description[sizeof(velto_disk->description) - 1] = '\0';
    velto_disk->disk_bytes = disk->disk_size;
}

velto_disk_t *new_velto_disk(void)
{
    return (velto_disk_t *)MALLOC(sizeof(velto_disk_t));
}

void reset_velto_disk(velto_disk_t *velto_disk)
{
    memset(velto_disk, 0, sizeof(*velto_disk));
}

void free_velto_disk(velto_disk_t *velto_disk)
{
    free(velto_disk);
}

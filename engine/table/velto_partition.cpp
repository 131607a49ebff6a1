// velto_partition.cpp - the partition record the service reads.
#include "table/velto_partition.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "table/analyse.h"
#include "disk/log_part.h"
#include "table/parti386.h"
#include "table/partgpt.h"
#include "winapi.h"

namespace {

// The file system found on the partition decides first. The type in the table entry is consulted
// only when upart_type is none of the five listed kinds.
uint32_t velto_type_of(const partition_t *partition)
{
    switch (partition->upart_type) {
    case UP_EXFAT: return VELTO_PARTITION_TYPE_EXFAT;
    case UP_FAT12: return VELTO_PARTITION_TYPE_FAT12;
    case UP_FAT16: return VELTO_PARTITION_TYPE_FAT16;
    case UP_FAT32: return VELTO_PARTITION_TYPE_FAT32;
    case UP_NTFS: return VELTO_PARTITION_TYPE_NTFS;
    default: break;
    }
    // Another kind: HFS when the partition's table entry says so.
    const int hfs = (partition->arch == &arch_i386 && partition->part_type_i386 == P_HFS) ||
                    (partition->arch == &arch_mac && partition->part_type_mac == P_HFS) ||
                    guid_cmp(partition->part_type_gpt, GPT_ENT_TYPE_MAC_HFS) == 0;
    return hfs ? VELTO_PARTITION_TYPE_HFS : VELTO_PARTITION_TYPE_UNKNOWN;
}

// The number after "PhysicalDrive" in the description, 0 when there is none.
uint32_t disk_device_number(const char *description)
{
    // The digits are read straight after the marker, up to the first character that is no digit:
    // "PhysicalDrive12 - x" gives 1, then 12.
    const char *p = description != NULL ? strstr(description, "PhysicalDrive") : NULL;
    if (p == NULL)
        return 0;
    p += strlen("PhysicalDrive");
    uint64_t n = 0;
    // n is 64 bits wide and the loop stops once it passes the 32-bit limit, so the multiplication
    // cannot overflow. For "4294967296" the tenth digit takes n past the limit, and the function
    // returns 0.
    while (*p >= '0' && *p <= '9' && n <= 0xFFFFFFFFu) {
        n = n * 10 + (uint64_t)(*p - '0');
        p++;
    }
    return n > 0xFFFFFFFFu ? 0 : (uint32_t)n;
}

} // namespace

// Probes the letters one by one and fills part_infos from the front without gaps: found moves on
// only after an entry is complete, so entries beyond the returned count are left untouched.
unsigned int get_all_partition_info(part_unique_info_t *part_infos, const unsigned int count)
{
    unsigned int found = 0;
    for (char letter = 'C'; letter <= 'Z' && found < count; letter++) {
        // Builds the device path of the volume, such as \\.\C: for the letter C. It has no
        // trailing backslash, which would name the root directory instead of the volume.
        char path[8] = {'\\', '\\', '.', '\\', letter, ':', '\0', '\0'};
        // The queries below only read: a volume on a read-only device is listed too.
        HANDLE handle = CreateFileA(path, FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    NULL, OPEN_EXISTING, 0, NULL);
        if (handle == INVALID_HANDLE_VALUE)
            continue;
        PARTITION_INFORMATION_EX info;
        memset(&info, 0, sizeof(info));
        DWORD returned = 0;
        // The three queries are chained through ok: after a failure the later ones are skipped,
        // and the letter is left out of the list.
        BOOL ok = DeviceIoControl(handle, IOCTL_DISK_GET_PARTITION_INFO_EX, NULL, 0, &info,
                                  sizeof(info), &returned, NULL);
        STORAGE_PROPERTY_QUERY query;
        memset(&query, 0, sizeof(query));
        query.PropertyId = StorageDeviceProperty;
        query.QueryType = PropertyStandardQuery;
        // The descriptor's contents are not looked at. What counts is whether the device answers
        // the property query at all.
        char *descriptor = (char *)MALLOC(1024);
        if (ok)
            ok = DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query),
                                 descriptor, 1023, &returned, NULL);
        free(descriptor);
        STORAGE_DEVICE_NUMBER number;
        memset(&number, 0, sizeof(number));
        if (ok)
            ok = DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, NULL, 0, &number,
                                 sizeof(number), &returned, NULL);
        // Closed before ok is tested, so a letter that is skipped gives its handle back too.
        CloseHandle(handle);
        if (!ok)
            continue;
        part_infos[found].offset = (uint64_t)info.StartingOffset.QuadPart;
        part_infos[found].size = (uint64_t)info.PartitionLength.QuadPart;
        part_infos[found].drive_letter = letter;
        part_infos[found].device_num = number.DeviceNumber;
        found++;
    }
    return found;
}

// Fills the record from the partition and disk first, then looks for a lettered volume that is the
// same stretch of the same disk. If one is found, its letter is stored and the partition's own
// line replaces the disk's description.
void translate_to_velto_partition(disk_t *disk, const partition_t *partition,
                                  velto_partition_t *velto_partition, velto_incident_t *incident)
{
    if (incident != NULL)
        reset_velto_incident(incident);
    memset(velto_partition, 0, sizeof(*velto_partition));
    velto_partition->partition_type = velto_type_of(partition);
    velto_partition->capacity = partition->part_size;
    // Sectors are counted in units of 512 bytes whatever the disk's own sector size, and a
    // remainder is dropped: a part_size of 1048576 gives 2048.
    velto_partition->sectors = partition->part_size / 512;
    velto_partition->start_sector = partition->part_offset / 512;
    // The precision stops reading fsname after 127 bytes, which with the terminator fills the
    // 128-byte field.
    snprintf(velto_partition->partition_name, sizeof(velto_partition->partition_name), "%.127s",
             partition->fsname);
    const char *disk_description = disk->description != NULL ? disk->description(disk) : NULL;
    // The copy leaves out the field's last byte, which the memset above has already made the
    // terminator.
    if (disk_description != NULL)
        strncpy(velto_partition->description, disk_description,
                sizeof(velto_partition->description) - 1);
    velto_partition->drive_letter = 0;

    // The volumes are queried afresh for each partition translated. The array has room for the 24
    // letters from C to Z.
    part_unique_info_t volumes[VELTO_MAX_LETTER_VOLUMES];
    const unsigned int count = get_all_partition_info(volumes, VELTO_MAX_LETTER_VOLUMES);
    const uint32_t device_num = disk_device_number(disk_description);
    for (unsigned int i = 0; i < count; i++) {
        // Offset and size alone are not enough, because two disks partitioned alike would match
        // each other's volumes; the device number tells them apart.
        if (volumes[i].offset == partition->part_offset && volumes[i].size == partition->part_size &&
            volumes[i].device_num == device_num) {
            const char *line = aff_part_aux(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
            memset(velto_partition->description, 0, sizeof(velto_partition->description));
            strncpy(velto_partition->description, line, sizeof(velto_partition->description) - 1);
            velto_partition->drive_letter = volumes[i].drive_letter;
            // The first match wins, so a partition shown under several letters gets the lowest of
            // them.
            break;
        }
    }
}

velto_partition_t *new_velto_partition(void)
{
    return (velto_partition_t *)MALLOC(sizeof(velto_partition_t));
}

void reset_velto_partition(velto_partition_t *velto_partition)
{
    memset(velto_partition, 0, sizeof(*velto_partition));
}

void free_velto_partition(velto_partition_t *velto_partition)
{
    free(velto_partition);
}

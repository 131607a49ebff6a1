// partnone.cpp - the whole-disk handler.
//
// This holds the table and its simple slots.  The file-system probes of the whole-disk
// read and the per-kind checks come with the recognisers; until then the read gives the
// one whole-disk partition unrecognised and the check has nothing to confirm.
#include "partnone.h"

#include "fnctdsk.h"
#include "intrf.h"
#include "log_part.h"

// Treats the whole disk as a single primary partition and supplies the handler table through which
// it is read, checked and changed. read_part_none builds the record, runs the check of the disk's
// current handler on it and returns a list of one element. Many of the other slots give fixed
// answers, because a single partition needs no ordering or change of status.
static list_part_t *init_part_order_none(const disk_t *disk, list_part_t *list_part)
{
    (void)disk;
    return list_part;
}

static void set_next_status_none(const disk_t *disk, partition_t *partition)
{
    (void)disk;
    (void)partition;
}

static int test_structure_none(const list_part_t *list_part)
{
    (void)list_part;
    return 0;
}

static unsigned int get_part_type_none(const partition_t *partition)
{
    return partition->upart_type;
}

static int set_part_type_none(partition_t *partition, unsigned int part_type)
{
    // The cast makes no range check, so whatever number the caller passes is stored.
    partition->upart_type = (upart_type_t)part_type;
    return 0;
}

static void init_structure_none(const disk_t *disk, list_part_t *list_part, const int verbose)
{
    (void)disk;
    (void)verbose;
    // An empty list skips the loop; otherwise every entry is set back to primary, whatever its
    // status was.
    for (list_part_t *element = list_part; element != NULL; element = element->next)
        element->part->status = STATUS_PRIM;
}

static const char *get_partition_typename_none(const partition_t *partition)
{
    (void)partition;
    // There is no type name to give, so callers must be ready for NULL.
    return NULL;
}

static int is_part_known_none(const partition_t *partition)
{
    (void)partition;
    return 1;
}

static uint16_t le16_at(const unsigned char *buffer, const unsigned int pos)
{
    return (uint16_t)(buffer[pos] | (buffer[pos + 1] << 8));
}

int get_geometry_from_nonembr(const unsigned char *buffer, const int verbose,
                              CHSgeometry_t *geometry)
{
    (void)verbose;
    // The buffer must hold at least 512 bytes, as the signature is read at 510.
    const unsigned int sectors = le16_at(buffer, 24);
    const unsigned int heads = le16_at(buffer, 26);
    const unsigned int bytes = le16_at(buffer, 11);
    // The geometry is written only when all the tests hold; otherwise the caller keeps its earlier
    // values. Bytes 00 02 at 11 read as 0x0200, that is 512, and pass. Zero needs its own test
    // because 0 % 512 is 0 too.
    if (le16_at(buffer, 510) == 0xAA55 && sectors >= 1 && sectors <= 63 && heads >= 1 &&
        heads <= 255 && bytes != 0 && bytes % 512 == 0) {
        geometry->sectors_per_head = sectors;
        geometry->heads_per_cylinder = heads;
        geometry->bytes_per_sector = bytes;
    }
    return 0;
}

int check_part_none(disk_t *disk, const int verbose, partition_t *partition,
                    const int saveheader)
{
    (void)disk;
    (void)verbose;
    (void)partition;
    (void)saveheader;
    return 0;
}

list_part_t *read_part_none(disk_t *disk, const int verbose, const int saveheader)
{
    partition_t *partition = partition_new(&arch_none);
    partition->part_offset = 0;
    partition->part_size = disk->disk_size;
    partition->order = 255;
    partition->status = STATUS_PRIM;
    screen_buffer_reset();
    // The result is not used, so the partition is listed even when the check fails.
    if (disk->arch != NULL && disk->arch->check_part != NULL)
        disk->arch->check_part(disk, verbose, partition, saveheader);
    aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
    int insert_error = 0;
    list_part_t *list_part = insert_new_partition(NULL, partition, 0, &insert_error);
    return list_part;
}

const arch_fnct_t arch_none = {
    "None",
    "partition_none",
    NULL,
    read_part_none,
    NULL,
    init_part_order_none,
    get_geometry_from_nonembr,
    check_part_none,
    NULL,
    set_next_status_none,
    set_next_status_none,
    test_structure_none,
    get_part_type_none,
    set_part_type_none,
    init_structure_none,
    NULL,
    get_partition_typename_none,
    is_part_known_none,
};

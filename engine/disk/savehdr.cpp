// savehdr.cpp - the partition header file and the partition-table backup file.
#include "disk/savehdr.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk/fnctdsk.h"
#include "disk/hdaccess.h"
#include "core/log.h"

// Appends partition data to two files and reads one of them back. save_header writes a fixed-size
// text block followed by raw sectors, while partition_save writes a "#" line per table and one
// line per partition, which partition_load parses into a list for free_backup_list to release.
// Positions and sizes are stored in sectors, so loading gives the same bytes only with the sector
// size used when saving. The fprintf format in partition_save and the sscanf format in
// partition_load have to change together.
#define HEADER_FILE "header.log"
#define BACKUP_FILE "backup.log"
#define HEADER_BYTES (256 * 512)

static char status_letter(const status_type_t status) {
    switch (status) {
    case STATUS_PRIM:
        return 'P';
    case STATUS_PRIM_BOOT:
        return '*';
    case STATUS_LOG:
        return 'L';
    case STATUS_EXT:
        return 'E';
    case STATUS_EXT_IN_EXT:
        return 'X';
    default:
        return 'D';
    }
}

// Gives 0 when the partition has no handler or its handler cannot tell the type.
static unsigned int table_type(const partition_t *partition) {
    if (partition->arch != nullptr && partition->arch->get_part_type != nullptr)
        return partition->arch->get_part_type(partition);
    return 0;
}

// Turns a missing description into empty text, as a null pointer must not reach a %s.
static const char *disk_text(disk_t *disk) {
    const char *text = disk->description != nullptr ? disk->description(disk) : nullptr;
    return text != nullptr ? text : "";
}

int save_header(disk_t *disk, const partition_t *partition, const int verbose) {
    if (verbose > 1)
        log_trace("save_header\n");
    // Binary mode keeps line feeds from being expanded on Windows, which would make the text block
    // longer than 512 bytes.
    FILE *f = fopen(HEADER_FILE, "ab");
    if (f == nullptr) {
        log_critical("Can't create " HEADER_FILE " file: %s\n", strerror(errno));
        return -1;
    }
    const uint32_t sector_size = disk_sector_size(disk);
    // An empty partition ends on its own first byte, as subtracting 1 from a zero size would wrap
    // around.
    const uint64_t last = partition->part_offset + (partition->part_size > 0 ? partition->part_size - 1 : 0);
    char block[512];
    // The whole block goes to the file, so the part after the text is zeroed rather than left as
    // stack contents.
    memset(block, 0, sizeof(block));
    snprintf(block, sizeof(block), "%s\n%2u %c Sys=%02X %5u %3u %2u %5u %3u %2u %10lu\n", disk_text(disk),
             partition->order, status_letter(partition->status), table_type(partition),
             offset2cylinder(disk, partition->part_offset), offset2head(disk, partition->part_offset),
             offset2sector(disk, partition->part_offset), offset2cylinder(disk, last), offset2head(disk, last),
             offset2sector(disk, last), static_cast<unsigned long>(partition->part_size / sector_size));
    int res = 0;
    if (fwrite(block, sizeof(block), 1, f) != 1)
        res = -1;
    unsigned char *data = static_cast<unsigned char *>(MALLOC(HEADER_BYTES));
    // The length read is fixed, whatever the partition's size. Anything but a full read counts as
    // a failure, and no sector data is written then.
    if (disk->pread(disk, data, HEADER_BYTES, partition->part_offset) != HEADER_BYTES)
        res = -1;
    else if (fwrite(data, HEADER_BYTES, 1, f) != 1)
        res = -1;
    free(data);
    // Buffered data may reach the disk only at this point, so a failing close counts as a failed
    // write.
    if (fclose(f) != 0)
        res = -1;
    return res;
}

int partition_save(disk_t *disk, const list_part_t *list_part, const int verbose) {
    if (verbose > 0)
        log_trace("partition_save\n");
    FILE *f = fopen(BACKUP_FILE, "a");
    if (f == nullptr) {
        log_critical("Can't create " BACKUP_FILE " file: %s\n", strerror(errno));
        return -1;
    }
    const uint32_t sector_size = disk_sector_size(disk);
    // Every write is checked: a table that did not reach the file is not reported saved.
    int ok = fprintf(f, "#%u %s\n", static_cast<unsigned int>(time(nullptr)), disk_text(disk)) > 0;
    for (const list_part_t *e = list_part; e != nullptr; e = e->next) {
        const partition_t *p = e->part;
        // The comparison gives 0 or 1, so one failed line keeps ok at 0 while the rest are still
        // written. Orders of 100 and up are stored as 0 because the reader takes two digits. With
        // 512-byte sectors, a partition at byte 1048576 gets start 2048.
        ok &= fprintf(f, "%2u : start=%9lu, size=%9lu, Id=%02X, %c\n", p->order >= 100 ? 0 : p->order,
                      static_cast<unsigned long>(p->part_offset / sector_size),
                      static_cast<unsigned long>(p->part_size / sector_size), table_type(p),
                      status_letter(p->status)) > 0;
    }
    if (fclose(f) != 0)
        ok = 0;
    return ok ? 0 : -1;
}

static void strip_line_end(char *text) {
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        text[--n] = '\0';
}

struct mv_list_head *partition_load(const disk_t *disk, const int verbose) {
    struct mv_list_head *list_backup = static_cast<struct mv_list_head *>(MALLOC(sizeof(*list_backup)));
    INIT_MV_LIST_HEAD(list_backup);
    if (verbose > 1)
        log_trace("partition_load\n");
    FILE *f = fopen(BACKUP_FILE, "r");
    if (f == nullptr) {
        log_error("Can't open " BACKUP_FILE " file: %s\n", strerror(errno));
        return list_backup;
    }
    if (verbose > 1 && fseek(f, 0, SEEK_END) == 0) {
        log_info("partition_load " BACKUP_FILE " size=%d\n", static_cast<int>(ftell(f)));
        // Measuring the size left the position at the end of the file; without this no line would
        // be read.
        rewind(f);
    }
    const uint32_t sector_size = disk_sector_size(disk);
    backup_disk_t *current = nullptr;
    char line[512];
    while (fgets(line, sizeof(line), f) != nullptr) {
        if (line[0] == '#') {
            current = static_cast<backup_disk_t *>(MALLOC(sizeof(*current)));
            char *pos = line + 1;
            // strtoll moves pos past the digits: for "#1000 Disk" it stops at the space, and the
            // description starts one character later.
            current->my_time = static_cast<time_t>(strtoll(pos, &pos, 10));
            // The description follows the time after one separating character.
            if (*pos != '\0')
                pos++;
            strip_line_end(pos);
            snprintf(current->description, sizeof(current->description), "%s", pos);
            current->list_part = nullptr;
            // The table is linked before its partitions are read, so it stays in the list even if
            // a later line ends the loading.
            mv_list_add_tail(&current->list, list_backup);
            if (verbose > 1)
                log_info("new disk: %s\n", current->description);
            continue;
        }
        unsigned int order;
        unsigned long start;
        unsigned long size;
        unsigned int part_type;
        char status;
        // A partition line before any table line belongs to no table: it ends the loading
        // like a line that does not parse.
        if (current == nullptr || sscanf(line, "%2u : start=%10lu, size=%10lu, Id=%02X, %c\n", &order, &start, &size,
                                         &part_type, &status) != 5) {
            log_critical("partition_load: sscanf failed\n");
            break;
        }
        if (verbose > 1)
            log_info("new partition\n");
        partition_t *partition = partition_new(disk->arch);
        partition->order = order;
        // The cast comes before the product because unsigned long has 32 bits on Windows: sector
        // 8388608 times 512 is already 4294967296, one more than 32 bits hold.
        partition->part_offset = static_cast<uint64_t>(start) * sector_size;
        partition->part_size = static_cast<uint64_t>(size) * sector_size;
        if (disk->arch != nullptr && disk->arch->set_part_type != nullptr)
            disk->arch->set_part_type(partition, part_type);
        switch (status) {
        case 'L':
            partition->status = STATUS_LOG;
            break;
        case 'P':
            partition->status = STATUS_PRIM;
            break;
        case '*':
            partition->status = STATUS_PRIM_BOOT;
            break;
        // D and every other letter, E and X included, load as deleted.
        default:
            partition->status = STATUS_DELETED;
            break;
        }
        int insert_error = 0;
        current->list_part = insert_new_partition(current->list_part, partition, 0, &insert_error);
        // A positive insert_error means the list did not take the partition, so it is still owned
        // here.
        if (insert_error > 0)
            free(partition);
    }
    fclose(f);
    return list_backup;
}

void free_backup_list(struct mv_list_head *list_backup) {
    if (list_backup == nullptr)
        return;
    struct mv_list_head *pos;
    struct mv_list_head *next;
    // The safe form fetches the next entry beforehand, since the body frees the current one.
    mv_list_for_each_safe(pos, next, list_backup) {
        backup_disk_t *backup = mv_list_entry(pos, backup_disk_t, list);
        mv_list_del(pos);
        part_free_list(backup->list_part);
        free(backup);
    }
    free(list_backup);
}

// log_part.cpp - the partition line.
#include "disk/log_part.h"

#include <cstdarg>
#include <cstdio>

#include "disk/fnctdsk.h"
#include "disk/hdaccess.h"
#include "core/intrf.h"
#include "core/log.h"

namespace {

// Builds a partition's one-line description piece by piece in a single static buffer, which the
// screen and log functions then print. Each piece goes through line_writer, which tracks the end
// of the text and cuts whatever does not fit. Because the buffer is shared, a line has to be used
// before the next is built, and concurrent calls would overwrite each other.
constexpr size_t line_size = 200;
char line_buffer[line_size];

// Appends to the line, keeping at most line_size - 1 characters.
struct line_writer {
    size_t pos = 0;
    void add(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (pos >= line_size - 1)
            return;
        va_list ap;
        va_start(ap, format);
        // vsnprintf returns the length it wanted, not what it stored, hence the clamp below. At
        // pos 190 a 30-character piece stores 9 characters, and pos goes to 220, then back to 199.
        const int n = vsnprintf(line_buffer + pos, line_size - pos, format, ap);
        va_end(ap);
        if (n > 0)
            pos += (size_t)n;
        if (pos > line_size - 1)
            pos = line_size - 1;
    }
};

} // namespace

const char *aff_part_aux(const unsigned int flags, const disk_t *disk,
                         const partition_t *partition)
{
    line_buffer[0] = '\0';
    if (partition->arch == NULL) {
        log_error("BUG: No arch for a partition\n");
        return line_buffer;
    }
    line_writer w;
    if ((flags & AFF_PART_ORDER) != 0) {
        // Three blanks take the place of the number and its space, so the columns after it stay
        // aligned.
        if (partition->status == STATUS_EXT_IN_EXT || partition->order == 255)
            w.add("   ");
        else
            w.add("%2u ", partition->order);
    }
    char status = ' ';
    // The letter is left blank for a deleted entry numbered 255 when the order is shown too.
    if ((flags & AFF_PART_STATUS) != 0 &&
        !((flags & AFF_PART_ORDER) != 0 && partition->order == 255 &&
          partition->status == STATUS_DELETED))
        status = get_partition_status(partition);
    w.add("%c", status);
    const char *type_name = partition->arch->get_partition_typename != NULL
                                ? partition->arch->get_partition_typename(partition)
                                : NULL;
    // All three forms fill 22 columns, though a type name over 20 characters pushes the rest to
    // the right.
    if (type_name != NULL)
        w.add(" %-20s ", type_name);
    else if (partition->arch->get_part_type != NULL)
        w.add(" Sys=%02X               ", partition->arch->get_part_type(partition));
    else
        w.add(" Unknown              ");
    const uint32_t ss = disk_sector_size(disk);
    // The end is inclusive. With 512-byte sectors, 1 MiB at offset 1 MiB prints as 2048 to 4095,
    // size 2048.
    const uint64_t last = partition->part_offset + partition->part_size - 1;
    if (disk->unit == DISK_UNIT_LBA) {
        w.add(" %10llu %10llu ", (unsigned long long)(partition->part_offset / ss),
              (unsigned long long)(last / ss));
    } else {
        CHS_t start, end;
        offset2CHS(disk, partition->part_offset, &start);
        offset2CHS(disk, last, &end);
        w.add("%5u %3u %2u %5u %3u %2u ", start.cylinder, start.head, start.sector,
              end.cylinder, end.head, end.sector);
    }
    w.add("%10llu", (unsigned long long)(partition->part_size / ss));
    if (partition->partname[0] != '\0')
        w.add(" [%s]", partition->partname);
    if (partition->fsname[0] != '\0')
        w.add(" [%s]", partition->fsname);
    return line_buffer;
}

void aff_part_buffer(const unsigned int flags, const disk_t *disk, const partition_t *partition)
{
    screen_buffer_add("%s\n", aff_part_aux(flags, disk, partition));
}

void log_partition(const disk_t *disk, const partition_t *partition)
{
    // The line is passed as an argument, not as the format, because partition names may contain
    // percent signs.
    log_info("%s", aff_part_aux(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition));
    if (partition->info[0] != '\0') {
        char size_text[40];
        size_to_unit(partition->part_size, size_text);
        log_info("\n     %s, %s", partition->info, size_text);
    }
    log_info("\n");
}

void log_all_partitions(const disk_t *disk, const list_part_t *list_part)
{
    for (const list_part_t *element = list_part; element != NULL; element = element->next)
        log_partition(disk, element->part);
}

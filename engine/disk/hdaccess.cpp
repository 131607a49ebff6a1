// hdaccess.cpp - what every disk layer shares: record defaults and release, bounce-buffer
// I/O, size reconciliation, geometry conversions and size texts.
#include "disk/hdaccess.h"

#include <cstdlib>
#include <cstring>
#include <cstdio>

#include "core/log.h"

void init_disk(disk_t *disk)
{
    // The null pointers matter: generic_clean frees them and bounce_buffer takes null as not yet
    // allocated. Not set here are device, data, sector_size, geom, arch, access_mode and the
    // function pointers; the creator of the record has to fill those in.
    disk->autodetect = 0;
    disk->disk_size = 0;
    disk->user_max = 0;
    disk->native_max = 0;
    disk->dco = 0;
    disk->offset = 0;
    disk->rbuffer = NULL;
    disk->wbuffer = NULL;
    disk->rbuffer_size = 0;
    disk->wbuffer_size = 0;
    disk->model = NULL;
    disk->serial_no = NULL;
    disk->fw_rev = NULL;
    disk->write_used = 0;
    disk->description_txt[0] = '\0';
    disk->unit = DISK_UNIT_CHS;
}

void generic_clean(disk_t *disk)
{
    if (disk == NULL)
        return;
    // Each pointer must be null or come from malloc, since all go to free. data is freed as one
    // block, so anything it refers to must be released before this call.
    free(disk->device);
    free(disk->model);
    free(disk->serial_no);
    free(disk->fw_rev);
    free(disk->data);
    free(disk->rbuffer);
    free(disk->wbuffer);
    free(disk);
}

uint32_t disk_sector_size(const disk_t *disk)
{
    // A size of 0 falls back to 512, so that the divisions in this layer never divide by zero.
    return disk->sector_size != 0 ? disk->sector_size : 512;
}

static uint32_t geom_heads(const disk_t *disk)
{
    // Like the sector size, a zero count becomes 1 so that it can be used as a divisor.
    return disk->geom.heads_per_cylinder != 0 ? disk->geom.heads_per_cylinder : 1;
}

static uint32_t geom_sectors(const disk_t *disk)
{
    return disk->geom.sectors_per_head != 0 ? disk->geom.sectors_per_head : 1;
}

// Makes *buf hold at least need bytes: 65536 at first, then doubled until it suffices.
static bool bounce_buffer(char **buf, uint32_t *size, const uint64_t need)
{
    if (*buf != NULL && *size >= need)
        return true;
    // Growth starts from the present size: a need of 100000 bytes gives 131072 from an empty
    // buffer.
    uint64_t n = (*buf != NULL && *size != 0) ? *size : 65536;
    while (n < need)
        n *= 2;
    // Checked before the old buffer is freed, so a refusal leaves buffer and size as they were.
    if (n > UINT32_MAX)
        return false;
    // The old content is not carried over; callers fill the buffer anew for each request.
    free(*buf);
    *buf = (char *)MALLOC((size_t)n);
    *size = (uint32_t)n;
    return true;
}

static bool is_aligned(const disk_t *disk, const void *buffer, const uint32_t count,
                       const uint64_t offset)
{
    const uint32_t ss = disk_sector_size(disk);
    // The memory address matters only for direct access, where the system wants the buffer itself
    // aligned to sectors.
    if ((disk->access_mode & DISK_MODE_DIRECT) != 0 && ((uintptr_t)buffer % ss) != 0)
        return false;
    return offset % ss == 0 && count % ss == 0;
}

// Bytes of a request starting head bytes into a span that a transfer of the span covered.
static int request_part(const int result, const uint64_t head, const uint32_t count)
{
    // A negative device result is passed on unchanged as the error.
    if (result < 0)
        return result;
    // The transfer stopped before the first requested byte. With head 488 and count 100, a result
    // of 512 gives 24 bytes and a result of 1024 gives the full 100.
    if ((uint64_t)result <= head)
        return 0;
    const uint64_t n = (uint64_t)result - head;
    return (int)(n < count ? n : count);
}

uint32_t disk_pread_zero_filled(disk_t *disk, void *buffer, const uint32_t count,
                                const uint64_t offset) {
    const int got = count > 0 ? disk->pread(disk, buffer, count, offset) : 0;
    // Clamps the result to 0..count, so that an error counts as nothing read and the memset below
    // cannot run outside the buffer.
    const uint32_t valid = got > 0 ? ((uint32_t)got < count ? (uint32_t)got : count) : 0;
    if (valid < count)
        memset(static_cast<unsigned char *>(buffer) + valid, 0, count - valid);
    return valid;
}

int align_pread(disk_pread_fnct_t fnct_pread, disk_t *disk, void *buffer, const uint32_t count,
                const uint64_t offset)
{
    if (is_aligned(disk, buffer, count, offset))
        return fnct_pread(disk, buffer, count, offset);
    const uint32_t ss = disk_sector_size(disk);
    // Widens the request to whole sectors. For 512-byte sectors, offset 1000 and count 100: start
    // is 512, head is 488 and span is 1024, two sectors.
    const uint64_t start = offset / ss * ss;
    const uint64_t head = offset - start;
    const uint64_t span = (head + count + ss - 1) / ss * ss;
    // Device functions return an int, so a span above INT32_MAX could not be reported back.
    if (span > INT32_MAX || !bounce_buffer(&disk->rbuffer, &disk->rbuffer_size, span))
        return -1;
    const int res = fnct_pread(disk, disk->rbuffer, (uint32_t)span, start);
    // Whatever the device did not deliver reads as zeros, never as an earlier read's bytes.
    const uint64_t got = res > 0 ? (uint64_t)res : 0;
    if (got < span)
        memset(disk->rbuffer + got, 0, (size_t)(span - got));
    // Copies all count bytes even after a short or failed read; the missing ones are zeros and the
    // return value tells how many are real.
    memcpy(buffer, disk->rbuffer + head, count);
    return request_part(res, head, count);
}

int align_pwrite(disk_pread_fnct_t fnct_pread, disk_pwrite_fnct_t fnct_pwrite, disk_t *disk,
                 const void *buffer, const uint32_t count, const uint64_t offset)
{
    // An aligned request replaces whole sectors, so it needs no read first.
    if (is_aligned(disk, buffer, count, offset))
        return fnct_pwrite(disk, buffer, count, offset);
    const uint32_t ss = disk_sector_size(disk);
    const uint64_t start = offset / ss * ss;
    const uint64_t head = offset - start;
    const uint64_t span = (head + count + ss - 1) / ss * ss;
    if (span > INT32_MAX || !bounce_buffer(&disk->wbuffer, &disk->wbuffer_size, span))
        return -1;
    // Read, change, write back: the sectors at both ends hold bytes outside the request that must
    // survive the write.
    const int res = fnct_pread(disk, disk->wbuffer, (uint32_t)span, start);
    if (res < 0) {
        // Without the sectors' other bytes, writing them back would overwrite them.
        log_error("align_pwrite: read failed, nothing written\n");
        return -1;
    }
    // A short read is accepted, unlike a failed one; the bytes not delivered are written back as
    // zeros.
    if ((uint64_t)res < span)
        memset(disk->wbuffer + res, 0, (size_t)(span - res));
    memcpy(disk->wbuffer + head, buffer, count);
    const int w = fnct_pwrite(disk, disk->wbuffer, (uint32_t)span, start);
    // Counts only the caller's bytes, not the padding written around them.
    return request_part(w, head, count);
}

void update_disk_car_fields(disk_t *disk)
{
    const uint32_t heads = geom_heads(disk);
    const uint32_t sectors = geom_sectors(disk);
    const uint32_t ss = disk_sector_size(disk);
    // A known byte size wins over the geometry: the cylinder count is derived from it, rounded
    // down. The geometry gives the size only when no real size is known.
    if (disk->disk_real_size != 0) {
        const uint32_t cylinders = (uint32_t)(disk->disk_real_size / heads / sectors / ss);
        // The disk is smaller than one cylinder; an existing count is kept and 0 becomes 1, so the
        // count never ends as zero.
        if (cylinders == 0) {
            if (disk->geom.cylinders == 0)
                disk->geom.cylinders = 1;
        } else if (cylinders != disk->geom.cylinders) {
            log_debug("Fix cylinder count for %s: number of cylinders %lu != %lu (calculated)\n",
                      disk->device, (unsigned long)disk->geom.cylinders,
                      (unsigned long)cylinders);
            disk->geom.cylinders = cylinders;
        }
    } else if (disk->geom.cylinders != 0) {
        log_warning("Fix disk size using CHS\n");
        // The cast makes the whole product 64-bit: 1024 cylinders, 255 heads and 63 sectors of 512
        // bytes give 8422686720, which does not fit in 32 bits.
        disk->disk_real_size = (uint64_t)disk->geom.cylinders * heads * sectors * ss;
    } else {
        disk->geom.cylinders = 1;
    }
    disk->disk_size = disk->disk_real_size;
}

void dup_geometry(CHSgeometry_t *CHS_dst, const CHSgeometry_t *CHS_source)
{
    // bytes_per_sector is not copied; the destination keeps its own.
    CHS_dst->cylinders = CHS_source->cylinders;
    CHS_dst->heads_per_cylinder = CHS_source->heads_per_cylinder;
    CHS_dst->sectors_per_head = CHS_source->sectors_per_head;
}

void autoset_geometry(disk_t *disk, const unsigned char *sector, const int verbose)
{
    if (verbose > 1)
        log_trace("autoset_geometry\n");
    if (disk->arch != NULL && disk->arch->get_geometry_from_mbr != NULL) {
        CHSgeometry_t geometry;
        // Zeroed so that a handler that finds nothing leaves sectors_per_head at 0, which is the
        // test for failure below.
        memset(&geometry, 0, sizeof(geometry));
        // Marks the geometry as guessed from the table, which makes hd_update_all_geometry work it
        // out again for this disk.
        disk->autodetect = 1;
        disk->arch->get_geometry_from_mbr(sector, verbose, &geometry);
        if (geometry.sectors_per_head > 0) {
            disk->geom.heads_per_cylinder =
                geometry.heads_per_cylinder != 0 ? geometry.heads_per_cylinder : 1;
            disk->geom.sectors_per_head = geometry.sectors_per_head;
            if (geometry.bytes_per_sector != 0) {
                disk->geom.bytes_per_sector = geometry.bytes_per_sector;
                // Both sector sizes change together; the cylinder count below already uses the new
                // one.
                disk->sector_size = geometry.bytes_per_sector;
            }
        } else {
            // The usual translated geometry for large disks, taken when the table gives no answer.
            disk->geom.heads_per_cylinder = 255;
            disk->geom.sectors_per_head = 63;
        }
    }
    const uint64_t per_cylinder =
        (uint64_t)geom_heads(disk) * geom_sectors(disk);
    const uint64_t sectors = disk->disk_size / disk_sector_size(disk);
    // Rounded up so that the last partial cylinder counts: 1000000 sectors at 255 x 63 = 16065 per
    // cylinder give 63, not 62. update_disk_car_fields rounds down instead.
    disk->geom.cylinders = (uint32_t)((sectors + per_cylinder - 1) / per_cylinder);
}

void hd_update_geometry(disk_t *disk, const int verbose)
{
    const uint32_t ss = disk_sector_size(disk);
    // Handlers read at least 512 bytes of the first sector.
    const uint32_t size = ss < 512 ? 512 : ss;
    unsigned char *buffer = (unsigned char *)MALLOC(size);
    // Without a complete first sector the geometry stays as it is.
    if (disk->pread(disk, buffer, ss, 0) == (int)ss)
        autoset_geometry(disk, buffer, verbose);
    free(buffer);
}

void hd_update_all_geometry(const list_disk_t *list_disk, const int verbose)
{
    if (verbose > 1)
        log_trace("hd_update_all_geometry\n");
    for (const list_disk_t *element = list_disk; element != NULL; element = element->next) {
        // Disks whose geometry was not detected by autoset_geometry are skipped, so values set
        // otherwise are kept.
        if (element->disk->autodetect != 0)
            hd_update_geometry(element->disk, verbose);
    }
}

unsigned int offset2sector(const disk_t *disk, const uint64_t offset)
{
    // Sectors count from 1, cylinders and heads from 0. With 255 heads and 63 sectors of 512
    // bytes, offset 1048576 is sector 2048, which is cylinder 0, head 32, sector 33.
    return (unsigned int)((offset / disk_sector_size(disk)) % geom_sectors(disk)) + 1;
}

unsigned int offset2head(const disk_t *disk, const uint64_t offset)
{
    return (unsigned int)((offset / disk_sector_size(disk) / geom_sectors(disk)) %
                          geom_heads(disk));
}

uint32_t offset2cylinder(const disk_t *disk, const uint64_t offset)
{
    return (uint32_t)(offset / disk_sector_size(disk) / geom_sectors(disk) / geom_heads(disk));
}

void offset2CHS(const disk_t *disk, const uint64_t offset, CHS_t *CHS)
{
    CHS->cylinder = offset2cylinder(disk, offset);
    CHS->head = offset2head(disk, offset);
    CHS->sector = offset2sector(disk, offset);
}

io_place_t io_place_of(const disk_t *disk, const uint32_t count, const uint64_t position)
{
    // position is absolute on the device, so a caller adds the record's own offset first. A count
    // that is not a multiple of the sector size is rounded down.
    const uint32_t ss = disk_sector_size(disk);
    io_place_t p;
    p.sectors = count / ss;
    p.first = (unsigned long)(position / ss);
    p.c = offset2cylinder(disk, position);
    p.h = offset2head(disk, position);
    p.s = offset2sector(disk, position);
    return p;
}

uint32_t C_H_S2LBA(const disk_t *disk, const unsigned int C, const unsigned int H,
                   const unsigned int S)
{
    // The reverse of the offset2 functions; S starts at 1, hence the subtraction. With 255 heads
    // and 63 sectors, 1/0/1 gives 16065. The geometry is used as stored, without the fallback to
    // 1.
    return ((uint32_t)C * disk->geom.heads_per_cylinder + H) * disk->geom.sectors_per_head + S -
           1;
}

uint64_t CHS2offset(const disk_t *disk, const CHS_t *CHS)
{
    return (uint64_t)C_H_S2LBA(disk, CHS->cylinder, CHS->head, CHS->sector) *
           disk_sector_size(disk);
}

void log_CHS_from_LBA(const disk_t *disk, const uint64_t pos_LBA)
{
    const uint64_t offset = pos_LBA * disk_sector_size(disk);
    log_info("%lu/%lu/%lu", (unsigned long)offset2cylinder(disk, offset),
             (unsigned long)offset2head(disk, offset), (unsigned long)offset2sector(disk, offset));
}

void size_to_unit(const uint64_t disk_size, char *buffer)
{
    // Each unit starts at ten of its binary size, so at least two digits show: 10239 prints as
    // bytes, 10240 as "10 KB / 10 KiB". Both figures are cut, not rounded: 500107862016 gives "500
    // GB / 465 GiB".
    if (disk_size <= 10239ULL)
        sprintf(buffer, "%u B", (unsigned int)disk_size);
    else if (disk_size <= 10485759ULL)
        sprintf(buffer, "%u KB / %u KiB", (unsigned int)(disk_size / 1000),
                (unsigned int)(disk_size / 1024));
    else if (disk_size <= 10737418239ULL)
        sprintf(buffer, "%u MB / %u MiB", (unsigned int)(disk_size / 1000 / 1000),
                (unsigned int)(disk_size / 1024 / 1024));
    else if (disk_size < 10995116277760ULL)
        sprintf(buffer, "%u GB / %u GiB", (unsigned int)(disk_size / 1000 / 1000 / 1000),
                (unsigned int)(disk_size / 1024 / 1024 / 1024));
    else
        sprintf(buffer, "%u TB / %u TiB", (unsigned int)(disk_size / 1000 / 1000 / 1000 / 1000),
                (unsigned int)(disk_size / 1024 / 1024 / 1024 / 1024));
}

void disk_get_hpa_dco(const int hd_h, disk_t *disk)
{
    (void)hd_h;
    (void)disk;
}

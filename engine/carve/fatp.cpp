// fatp.cpp - free space of a FAT volume, and the dispatch by file system.
#include "carve/fatp.h"

#include <cstring>
#include <vector>

#include "carve/exfatp.h"
#include "carve/ntfsp.h"
#include "carve/quarnelo.h"
#include "core/log.h"
#include "fs/fat.h"
#include "fs/fat_common.h"
#include "fs/fs_bytes.h"

void used_space_runs::add(const uint64_t start, const uint64_t size) {
    if (size == 0)
        return;
    if (open_ && start == last_ + 1) {
        last_ += size;
        return;
    }
    flush();
    first_ = start;
    last_ = start + size - 1;
    open_ = true;
}

void used_space_runs::flush() {
    if (open_)
        del_search_space(list_, first_, last_);
    open_ = false;
}

int free_space_kind_supported(const partition_t *partition) {
    switch (partition->upart_type) {
    case UP_FAT12:
    case UP_FAT16:
    case UP_FAT32:
    case UP_EXFAT:
    case UP_NTFS:
        return 1;
    default:
        return 0;
    }
}

unsigned int remove_used_space(disk_t *disk, const partition_t *partition,
                               alloc_data_t *list_search_space) {
    switch (partition->upart_type) {
    case UP_FAT12:
    case UP_FAT16:
    case UP_FAT32:
        return fat_remove_used_space(disk, partition, list_search_space);
    case UP_EXFAT:
        return exfat_remove_used_space(disk, partition, list_search_space);
    case UP_NTFS:
        return ntfs_remove_used_space(disk, partition, list_search_space);
    default:
        return 0;
    }
}

namespace {

// The geometry the reader works from, checked against the partition it lies on.
struct fat_geometry {
    uint64_t bytes_per_sector;
    uint64_t sectors_per_cluster;
    uint64_t first_data_sector;
    uint64_t fat_start;   // bytes from the partition's start
    uint64_t fat_bytes;   // of one FAT
    uint64_t last_cluster; // highest cluster number tested
};

// False (logged) when the boot sector gives no usable layout: a zero divisor, a data area
// beyond the volume, or a volume or FAT that does not fit the partition.
bool fat_geometry_of(disk_t *disk, const partition_t *partition,
                     const struct fat_boot_sector *fh, fat_geometry &g) {
    if (test_FAT(disk, fh, partition, 0, 0) != 0) {
        log_error("fat_remove_used_space: not a FAT boot sector\n");
        return false;
    }
    g.bytes_per_sector = fat_sector_size(fh);
    g.sectors_per_cluster = fh->sectors_per_cluster;
    const uint64_t fat_length = fh->fat_length != 0 ? fh->fat_length : fh->fat32_length;
    const uint64_t total = fat_sectors(fh) != 0 ? fat_sectors(fh) : fh->total_sect;
    if (g.bytes_per_sector == 0 || g.sectors_per_cluster == 0 || fat_length == 0 ||
        fh->fats == 0 || total == 0) {
        log_error("fat_remove_used_space: damaged boot sector\n");
        return false;
    }
    const uint64_t root_sectors =
        (get_dir_entries(fh) * 32ULL + g.bytes_per_sector - 1) / g.bytes_per_sector;
    g.first_data_sector = fat_length * fh->fats + fh->reserved + root_sectors;
    g.fat_start = (uint64_t)fh->reserved * g.bytes_per_sector;
    g.fat_bytes = fat_length * g.bytes_per_sector;
    if (g.first_data_sector >= total || total * g.bytes_per_sector > partition->part_size) {
        log_error("fat_remove_used_space: the volume does not fit its partition\n");
        return false;
    }
    g.last_cluster = (total - g.first_data_sector) / g.sectors_per_cluster + 1;
    // Never test an entry beyond the first FAT.
    uint64_t entries = 0;
    switch (partition->upart_type) {
    case UP_FAT12: entries = g.fat_bytes * 2 / 3; break;
    case UP_FAT16: entries = g.fat_bytes / 2; break;
    default: entries = g.fat_bytes / 4; break;
    }
    if (entries < 2)
        return false;
    if (g.last_cluster > entries - 1)
        g.last_cluster = entries - 1;
    return true;
}

// The value of FAT entry n, read one sector (FAT12: a window of two) at a time.
class fat_reader {
public:
    fat_reader(disk_t *disk, const partition_t *partition, const fat_geometry &g)
        : disk_(disk), base_(partition->part_offset + g.fat_start), g_(g),
          window_(2 * g.bytes_per_sector) {}

    // False when the FAT cannot be read.
    bool entry(const upart_type_t kind, const uint64_t n, uint32_t &value) {
        const uint64_t ss = g_.bytes_per_sector;
        switch (kind) {
        case UP_FAT12: {
            const uint64_t byte = n + n / 2;
            if (!load(byte / ss))
                return false;
            const uint16_t v = fs_le16(window_.data(), (unsigned int)(byte % ss));
            value = (n & 1) != 0 ? (v >> 4) : (v & 0x0FFF);
            return true;
        }
        case UP_FAT16:
            if (!load(n * 2 / ss))
                return false;
            value = fs_le16(window_.data(), (unsigned int)(n * 2 % ss));
            return true;
        default:
            if (!load(n * 4 / ss))
                return false;
            value = fs_le32(window_.data(), (unsigned int)(n * 4 % ss)) & 0x0FFFFFFF;
            return true;
        }
    }

private:
    bool load(const uint64_t sector) {
        if (sector == loaded_)
            return true;
        const uint64_t ss = g_.bytes_per_sector;
        // The second sector of the window serves FAT12 entries that straddle two sectors;
        // it may lie past the FAT's end, where a short read leaves zeros.
        memset(window_.data(), 0, window_.size());
        const uint32_t want = (uint32_t)(sector * ss + 2 * ss <= g_.fat_bytes ? 2 * ss : ss);
        if (disk_->pread(disk_, window_.data(), want, base_ + sector * ss) < (int)ss) {
            log_error("fat_remove_used_space: can't read the FAT\n");
            return false;
        }
        loaded_ = sector;
        return true;
    }

    disk_t *disk_;
    uint64_t base_;
    const fat_geometry &g_;
    std::vector<unsigned char> window_;
    uint64_t loaded_ = UINT64_MAX;
};

} // namespace

unsigned int fat_remove_used_space(disk_t *disk, const partition_t *partition,
                                   alloc_data_t *list_search_space) {
    const uint32_t ss = disk->sector_size != 0 ? disk->sector_size : 512;
    std::vector<unsigned char> boot(3 * (size_t)ss);
    if (disk->pread(disk, boot.data(), 3 * ss, partition->part_offset) != (int)(3 * ss))
        return 0;
    const struct fat_boot_sector *fh = (const struct fat_boot_sector *)boot.data();
    fat_geometry g;
    if (!fat_geometry_of(disk, partition, fh, g))
        return 0;
    const uint64_t data_start = partition->part_offset + g.first_data_sector * g.bytes_per_sector;
    del_search_space(list_search_space, partition->part_offset, data_start - 1);
    const upart_type_t kind = partition->upart_type;
    log_info(kind == UP_FAT12   ? "fat12_remove_used_space\n"
             : kind == UP_FAT16 ? "fat16_remove_used_space\n"
                                : "fat32_remove_used_space\n");
    const uint64_t cluster_bytes = g.bytes_per_sector * g.sectors_per_cluster;
    fat_reader fat(disk, partition, g);
    used_space_runs runs(list_search_space);
    for (uint64_t n = 2; n <= g.last_cluster; n++) {
        uint32_t value = 0;
        if (!fat.entry(kind, n, value)) {
            // The clusters after it would all look free, live files' ones too.
            runs.flush();
            return 0;
        }
        if (value != 0)
            runs.add(data_start + (n - 2) * cluster_bytes, cluster_bytes);
    }
    runs.flush();
    return (unsigned int)cluster_bytes;
}

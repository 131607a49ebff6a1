// exfat_dir.cpp - the exFAT directory reader and file copy.
#include "browse/exfat_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browse/fat_claims.h"
#include "browse/fat_dir.h"
#include "core/common.h"
#include "core/log.h"
#include "core/setdate.h"

namespace {

// exfat_dir stops gathering at whichever limit comes first. With 4 KiB clusters, 30 clusters make
// 120 KiB, or 3840 entries of 32 bytes; with 32 MiB clusters the byte limit ends it after 2.
// Entries beyond the limit are left out of the listing without an error.
const uint32_t DIR_CLUSTERS_MAX = 30;
// A directory's clusters are gathered up to this many bytes, whatever the cluster size.
const uint64_t DIR_BYTES_MAX = 64ull << 20;
// The limit is in UTF-8 bytes, without the terminator. The count byte of an entry set can claim up
// to 255 further entries of 15 characters each, so a damaged set could otherwise build a far
// longer name.
const size_t NAME_MAX_BYTES = 1023;

// The values are put together byte by byte, so they may stand at any alignment and read the same
// on any host byte order.
uint16_t le16(const unsigned char *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char *p) { return le16(p) | ((uint32_t)le16(p + 2) << 16); }
uint64_t le64(const unsigned char *p) { return le32(p) | ((uint64_t)le32(p + 4) << 32); }

// The two shifts add up: 9 and 3 give 1 << 12, or 4096 bytes. The sum must stay below 32, which
// dir_partition_exfat_init ensures by refusing boot sectors that fail exfat_shifts_valid.
uint32_t cluster_size_of(const struct exfat_super_block *boot) {
    return 1u << (boot->blocksize_bits + boot->block_per_clus_bits);
}

// The last data cluster: clusters run from 2 to total_clusters + 1.
uint32_t last_cluster_of(const struct exfat_super_block *boot) {
    // Without the cap, a count of 0xFFFFFFFF would wrap to 0. The cap also keeps the bad-cluster
    // mark 0xFFFFFFF7 and the end mark 0xFFFFFFFF out of the range of valid cluster numbers.
    return boot->total_clusters >= 0xFFFFFFF5u ? 0xFFFFFFF6u : boot->total_clusters + 1;
}

// Up to 15 UTF-16LE characters of a name entry, as UTF-8.
std::string name_fragment(const unsigned char *entry, iconv_t cd) {
    // The characters start at byte 2 of the entry, and a zero unit ends the name early, so n
    // counts only the units before it.
    uint16_t units[15];
    size_t n = 0;
    for (; n < 15; n++) {
        units[n] = le16(entry + 2 + 2 * n);
        if (units[n] == 0)
            break;
    }
    if (cd != (iconv_t)-1) {
        // Fifteen UTF-16 units need at most 45 bytes in UTF-8 (three each; a surrogate pair takes
        // four for two units), so 64 bytes always suffice.
        char out[64];
        char *src = (char *)(entry + 2);
        size_t src_left = n * 2;
        char *dst = out;
        size_t dst_left = sizeof(out);
        // Puts the shared descriptor back in its initial state, so that a fragment which failed
        // before cannot affect this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &src, &src_left, &dst, &dst_left) != (size_t)-1 && src_left == 0)
            return std::string(out, sizeof(out) - dst_left);
        log_error("exfat_ucstoutf8: iconv failed %s\n", strerror(errno));
    }
    std::string low;
    // Without a converter, or when the conversion fails, the low byte of each unit stands in:
    // 0x0041 gives "A", while units above 0xFF lose their high byte.
    for (size_t i = 0; i < n; i++)
        low += (char)(units[i] & 0xFF);
    return low;
}

// Appends text to name within the room, cut at a character boundary.
void append_name(std::string &name, const std::string &text) {
    // The lead byte tells how many bytes a character takes, and a character goes in whole or not
    // at all. With 1022 bytes already in name, a two-byte character would make 1024, so it and the
    // rest of text are dropped.
    for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        const unsigned char lead = (unsigned char)text[i];
        if (lead >= 0xF0) n = 4; else if (lead >= 0xE0) n = 3; else if (lead >= 0xC0) n = 2;
        if (name.size() + n > NAME_MAX_BYTES || i + n > text.size())
            return;
        name.append(text, i, n);
        i += n;
    }
}


} // namespace

// Reads only the sector that holds the entry and returns the entry raw, end marks included. With
// 512-byte sectors there are 128 entries in each, so cluster 300 is in sector 2 at byte 176. A
// failed read gives 0, the same as a free entry, and callers cannot tell the two apart. fat_offset
// is in bytes from the start of the partition.
unsigned int exfat_get_next_cluster(disk_t *disk, const partition_t *partition,
                                    const uint64_t fat_offset, const unsigned int cluster) {
    // A sector size below 4 would make per_sector 0 and the divisions below would fail, hence the
    // fallback.
    const uint32_t ss = disk->sector_size >= 4 ? disk->sector_size : 512;
    const uint32_t per_sector = ss / 4;
    std::vector<unsigned char> sector(ss);
    const uint64_t at = partition->part_offset + fat_offset + (uint64_t)(cluster / per_sector) * ss;
    if (disk->pread(disk, sector.data(), ss, at) != (int)ss) {
        log_error("exfat_get_next_cluster read error\n");
        return 0;
    }
    return le32(sector.data() + 4 * (cluster % per_sector));
}

// Asks the allocation bitmap when find_bitmap found one; otherwise a nonzero FAT entry counts as
// in use. The bitmap matters because a file stored contiguous has no chain in the FAT to show that
// its clusters are taken.
int exfat_cluster_in_use(disk_t *disk, const partition_t *partition,
                         const struct exfat_dir_struct *ls, const uint32_t n) {
    const struct exfat_super_block *boot = ls->boot_sector;
    const uint64_t fat_offset = (uint64_t)boot->fat_blocknr << boot->blocksize_bits;
    // Clusters 0 and 1 have no bit in the bitmap, and n - 2 would wrap for them.
    if (ls->bitmap_cluster == 0 || n < 2)
        return exfat_get_next_cluster(disk, partition, fat_offset, n) != 0 ? 1 : 0;
    // Bit 0 of byte 0 belongs to cluster 2. Cluster 21 is thus bit 19, found in byte 2 at bit 3.
    const uint64_t byte = (n - 2) / 8;
    // A cluster the bitmap does not cover, or whose bit cannot be read, is reported in use, so it
    // is not taken for free space.
    if (byte >= ls->bitmap_length)
        return 1;
    // The bitmap lies in clusters in a row from its first one.
    const uint32_t cs = cluster_size_of(boot);
    const uint32_t ss = 1u << boot->blocksize_bits;
    const uint64_t within = byte % cs;
    // Only the one sector with the wanted byte is read. With 4096-byte clusters and 512-byte
    // sectors, byte 5000 is in the bitmap's second cluster at 904, so the read starts at 512
    // within that cluster and the byte is number 392 of the sector.
    const uint64_t at = partition->part_offset +
                        exfat_cluster_to_offset(boot, (uint32_t)(ls->bitmap_cluster + byte / cs)) +
                        within / ss * ss;
    std::vector<unsigned char> sector(ss);
    if (disk->pread(disk, sector.data(), ss, at) != (int)ss)
        return 1;
    return (sector[within % ss] >> ((n - 2) % 8)) & 1;
}

namespace {

// What the three callbacks below need, handed through the walker as a void pointer. The callers
// keep it on their stack, so it is valid only until the walk or the claim decision returns.
struct exfat_volume {
    const struct exfat_dir_struct *ls;
    uint64_t fat_offset;
    uint64_t part_offset;
};

// Gives an offset on the whole disk. exfat_cluster_to_offset counts from the start of the
// partition, and this callback receives no partition, so the start is carried in the volume.
uint64_t volume_offset(const void *volume, const uint32_t n) {
    const exfat_volume *v = (const exfat_volume *)volume;
    return v->part_offset + exfat_cluster_to_offset(v->ls->boot_sector, n);
}

uint32_t volume_entry(disk_t *disk, const partition_t *partition, const void *volume,
                      const uint32_t n) {
    return exfat_get_next_cluster(disk, partition, ((const exfat_volume *)volume)->fat_offset, n);
}

bool volume_in_use(disk_t *disk, const partition_t *partition, const void *volume,
                   const uint32_t n) {
    return exfat_cluster_in_use(disk, partition, ((const exfat_volume *)volume)->ls, n) != 0;
}

// The allocation bitmap's entry (type 0x81) among those of the root directory's first
// sector, where the volume's own entries stand.
void find_bitmap(disk_t *disk, const partition_t *partition, struct exfat_dir_struct *ls) {
    // Needs ls->boot_sector to be set. When no usable entry is found, bitmap_cluster stays 0,
    // which sends exfat_cluster_in_use to the FAT instead.
    const struct exfat_super_block *boot = ls->boot_sector;
    ls->bitmap_cluster = 0;
    ls->bitmap_length = 0;
    const uint32_t ss = 1u << boot->blocksize_bits;
    std::vector<unsigned char> root(ss);
    const uint64_t at = exfat_cluster_to_offset(boot, boot->rootdir_clusnr);
    // Offset 0 is the boot sector itself and can never be the root directory.
    if (at == 0 || disk->pread(disk, root.data(), ss, partition->part_offset + at) != (int)ss)
        return;
    for (uint32_t offset = 0; offset + 32 <= ss && root[offset] != 0; offset += 32) {
        const unsigned char *e = root.data() + offset;
        const uint32_t first = le32(e + 20);
        // The first entry with a valid cluster wins; one pointing outside the data clusters is
        // passed over and the search goes on.
        if (e[0] == 0x81 && first >= 2 && first <= last_cluster_of(boot)) {
            ls->bitmap_cluster = first;
            ls->bitmap_length = le64(e + 24);
            return;
        }
    }
}

} // namespace

// A file entry opens a set, and the entries after it fill that set in until its count runs out. A
// finished set reaches the list only when the next file entry or the end of the buffer comes. The
// loop does not stop at an end mark, so deleted sets beyond one are found as well. The buffer
// should hold the directory's clusters joined together, since a set may run across a cluster edge.
void exfat_parse_entries(const unsigned char *buffer, const size_t size, const unsigned int param,
                         iconv_t cd, struct mv_list_head *list) {
    file_info_t *current = nullptr;
    std::string name;
    unsigned int remaining = 0;
    // Hands the open set to the list, which then owns both the record and its name, and clears the
    // state for the next one. With no set open it only resets.
    auto finish = [&]() {
        if (current != nullptr) {
            // A set whose name entries were taken by another names no file: it is written
            // and logged as "_" and its first cluster, never as its folder.
            if (name.empty())
                name = "_" + std::to_string(current->st_ino);
            current->name = (char *)MALLOC(name.size() + 1);
            memcpy(current->name, name.c_str(), name.size() + 1);
            mv_list_add_tail(&current->list, list);
        }
        current = nullptr;
        name.clear();
    };
    for (size_t offset = 0; offset + 32 <= size; offset += 32) {
        const unsigned char *e = buffer + offset;
        const bool in_use = (e[0] & 0x80) != 0;
        if (!in_use && (param & DIR_PARAM_DELETED) == 0)
            continue;
        // Bit 7 only tells in use from deleted. With it masked off, 0x85 and 0x05 are both a file
        // entry, 0xC0 and 0x40 a stream entry, 0xC1 and 0x41 a name entry.
        const unsigned int type = e[0] & 0x7F;
        if (type == 0x05) {
            finish();
            current = (file_info_t *)MALLOC(sizeof(file_info_t));
            // A set whose stream entry is lost names no cluster and no size.
            memset(current, 0, sizeof(*current));
            const uint16_t attr = le16(e + 4);
            // The read-only attribute gives mode 0555 (0x16D), otherwise 0755 (0x1ED). A read-only
            // folder therefore becomes 0x416D.
            current->st_mode = ((attr & 0x01) != 0 ? 0x16D : 0x1ED) | ((attr & 0x10) != 0 ? 0x4000 : 0x8000);
            current->mv_ctime = date_dos2unix(le16(e + 8), le16(e + 10));
            current->mv_mtime = date_dos2unix(le16(e + 12), le16(e + 14));
            current->mv_atime = date_dos2unix(le16(e + 16), le16(e + 18));
            // The 10 ms fields at 20 and 21, the UTC offsets at 22 and 23.
            current->made_stamp = entry_stamp(le16(e + 8), le16(e + 10), e[20], e[22]);
            current->written_stamp = entry_stamp(le16(e + 12), le16(e + 14), e[21], e[23]);
            current->status = in_use ? 0 : FILE_STATUS_DELETED;
            // The number of entries that follow in this set. A 20-character name needs two name
            // entries, so with the stream entry the count is 3.
            remaining = e[1];
        } else if (current != nullptr && remaining > 0) {
            if (type == 0x40) {
                current->st_ino = le32(e + 20);
                current->st_size = le64(e + 24);
                // This flag says the clusters lie in a row and the FAT holds no chain for them;
                // exfat_dir and exfat_walk_file both depend on it.
                if ((e[1] & 0x02) != 0)
                    current->status |= FILE_STATUS_CONTIGUOUS;
            } else if (type == 0x41) {
                append_name(name, name_fragment(e, cd));
            }
            // Entries of other kinds count too, so the set ends where its count says.
            remaining--;
        }
    }
    // The last set has no file entry after it to close it.
    finish();
}

// dir_data is filled in only once the boot sector has been accepted. On DIR_PART_EIO it is left
// untouched, and there is nothing to close.
dir_partition_t dir_partition_exfat_init(disk_t *disk, const partition_t *partition,
                                         dir_data_t *dir_data, const int verbose) {
    set_secwest();
    struct exfat_super_block *boot = (struct exfat_super_block *)MALLOC(sizeof(*boot));
    if (disk->pread(disk, boot, sizeof(*boot), partition->part_offset) != (int)sizeof(*boot)) {
        log_error("Can't read exFAT boot sector.\n");
        free(boot);
        return DIR_PART_EIO;
    }
    // The sector and cluster shifts must be usable (clusters of at most 32 MiB).
    if (test_exFAT(boot) != 0 || !exfat_shifts_valid(boot)) {
        log_error("Not an exFAT boot sector.\n");
        free(boot);
        return DIR_PART_EIO;
    }
    struct exfat_dir_struct *ls = (struct exfat_dir_struct *)MALLOC(sizeof(*ls));
    ls->boot_sector = boot;
    ls->guess = candidate_check();
    ls->owners = nullptr;
    ls->contiguous_folders = new std::unordered_map<uint32_t, uint64_t>();
    // A missing converter does not stop the reader: name_fragment then falls back to low bytes,
    // and the close skips iconv_close.
    ls->cd = iconv_open("UTF-8", "UTF-16LE");
    if (ls->cd == (iconv_t)-1)
        log_error("dir_partition_exfat_init: iconv_open failed\n");
    find_bitmap(disk, partition, ls);
    strcpy(dir_data->current_directory, "/");
    // Inode 0 stands for the root; exfat_dir replaces it with the root's real cluster.
    dir_data->current_inode = 0;
    dir_data->param = DIR_PARAM_DELETED;
    dir_data->verbose = verbose;
    dir_data->capabilities = 1;
    dir_data->get_dir = exfat_dir;
    dir_data->copy_file = exfat_copy;
    dir_data->close = dir_partition_exfat_close;
    dir_data->local_dir = nullptr;
    dir_data->private_dir_data = ls;
    return DIR_PART_OK;
}

// The boot sector and the state come from MALLOC and go back through free, while the index and the
// folder map are C++ objects and need delete. Clearing the pointer at the end makes a second close
// do nothing.
void dir_partition_exfat_close(dir_data_t *dir_data) {
    struct exfat_dir_struct *ls = (struct exfat_dir_struct *)dir_data->private_dir_data;
    if (ls != nullptr) {
        free(ls->boot_sector);
        if (ls->cd != (iconv_t)-1)
            iconv_close(ls->cd);
        delete ls->owners;
        delete ls->contiguous_folders;
        free(ls);
    }
    dir_data->private_dir_data = nullptr;
}

// Gathers the directory's clusters into one buffer, then parses them in one go. A read error only
// cuts the listing short: what was read before it is still listed and the result is still 0. A
// contiguous folder is recognised only if its parent was listed earlier through the same reader,
// because that listing records it.
int exfat_dir(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
              const unsigned long int first_cluster, struct mv_list_head *list) {
    const struct exfat_dir_struct *ls = (const struct exfat_dir_struct *)dir_data->private_dir_data;
    const struct exfat_super_block *boot = ls->boot_sector;
    uint32_t cluster = first_cluster < 2 ? boot->rootdir_clusnr : (uint32_t)first_cluster;
    if (cluster == 0xFFFFFFFFu)
        return 0;
    const uint32_t cs = cluster_size_of(boot);
    const uint32_t last = last_cluster_of(boot);
    const uint64_t fat_offset = (uint64_t)boot->fat_blocknr << boot->blocksize_bits;
    std::vector<unsigned char> buffer;
    uint32_t collected = 0;
    // A folder stored contiguous (as its entry in the parent's listing said) has no chain:
    // its clusters lie in a row, as many as its size takes.
    const auto row = ls->contiguous_folders->find(cluster);
    bool sequential = row != ls->contiguous_folders->end();
    // The size is rounded up to whole clusters: 10000 bytes with 4096-byte clusters take 3. Any
    // size up to one cluster, 0 included, still reads one cluster. A value of 0 means the length
    // is not known in advance.
    const uint64_t row_clusters =
        !sequential ? 0 : row->second > cs ? (row->second + cs - 1) / cs : 1;
    // A folder's chain that comes back to one of its clusters is read once round.
    cluster_set seen;
    // Only what the chain needs is allocated, cluster by cluster.
    while (collected < DIR_CLUSTERS_MAX && cluster >= 2 && cluster <= last &&
           buffer.size() + cs <= DIR_BYTES_MAX) {
        if (!seen.mark(cluster)) {
            log_error("exFAT: The chain of the directory comes back to cluster %u.\n", cluster);
            break;
        }
        buffer.resize(buffer.size() + cs, 0);
        if (exfat_read_cluster(disk, partition, boot, buffer.data() + buffer.size() - cs, cluster) !=
            (int)cs) {
            log_error("exFAT: Can't read directory cluster.\n");
            // Takes back the room made for the cluster that failed, so only clusters read in full
            // are parsed.
            buffer.resize(buffer.size() - cs);
            break;
        }
        collected++;
        if (row_clusters != 0 && collected >= row_clusters)
            break;
        if (sequential) {
            cluster++;
            continue;
        }
        const uint32_t next = exfat_get_next_cluster(disk, partition, fat_offset, cluster);
        // A valid number continues the chain, and the end mark or 0 ends it; 0 is also what a
        // failed FAT read gives. Any other value, such as 1 or one beyond the last cluster, counts
        // as a damaged chain, and the rest is read as clusters in a row until a limit stops it.
        if (next >= 2 && next <= last)
            cluster = next;
        else if (next == 0xFFFFFFFFu || next == 0)
            break;
        else {
            sequential = true;
            cluster++;
        }
    }
    // The caller's list may already hold entries. Remembering its tail lets the loop below visit
    // only those just added; for an empty list the tail is the head itself, and its next is the
    // first new entry.
    struct mv_list_head *last_before = list->prev;
    exfat_parse_entries(buffer.data(), buffer.size(), dir_data->param, ls->cd, list);
    for (struct mv_list_head *p = last_before->next; p != list; p = p->next) {
        const file_info_t *f = mv_list_entry(p, file_info_t, list);
        // Notes each contiguous folder's size under its first cluster for a later call on that
        // folder. A newer listing with the same first cluster replaces the older size.
        if ((f->st_mode & 0xF000) == 0x4000 && (f->status & FILE_STATUS_CONTIGUOUS) != 0 &&
            f->st_ino >= 2)
            (*ls->contiguous_folders)[f->st_ino] = f->st_size;
    }
    return 0;
}

namespace {

// The entry types of a directory, in use (bit 7 set) or deleted (bit 7 clear): allocation
// bitmap, up-case table, label, file, GUID, padding, access list, stream, name and the two
// vendor kinds.
bool is_entry_type(const unsigned int type) {
    // Type 0 is not accepted here; callers treat it as the end mark and stop before asking.
    switch (type & 0x7F) {
    case 0x01: case 0x02: case 0x03: case 0x05: case 0x20: case 0x21: case 0x22:
    case 0x40: case 0x41: case 0x60: case 0x61:
        return true;
    default:
        return false;
    }
}

} // namespace

// Judges by the first sector alone. Inode 0, the root, passes at once, but the root's real cluster
// number is refused. A sector that begins with a zero byte passes too, as an empty folder would
// look. An unreadable sector gives 0.
int exfat_is_dir(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                 const unsigned long int first_cluster) {
    if (first_cluster == 0)
        return 1;
    const struct exfat_dir_struct *ls = (const struct exfat_dir_struct *)dir_data->private_dir_data;
    const struct exfat_super_block *boot = ls->boot_sector;
    if (first_cluster < 2 || first_cluster > last_cluster_of(boot) ||
        first_cluster == boot->rootdir_clusnr)
        return 0;
    const uint32_t ss = 1u << boot->blocksize_bits;
    std::vector<unsigned char> sector(ss);
    const uint64_t at =
        partition->part_offset + exfat_cluster_to_offset(boot, (uint32_t)first_cluster);
    if (disk->pread(disk, sector.data(), ss, at) != (int)ss)
        return 0;
    for (uint32_t offset = 0; offset + 32 <= ss && sector[offset] != 0; offset += 32)
        if (!is_entry_type(sector[offset]))
            return 0;
    return 1;
}

// Probes only the first and the last sector of the FAT, so damage in between goes unnoticed. With
// a table of one sector both reads hit the same place.
int exfat_table_readable(disk_t *disk, const partition_t *partition, dir_data_t *dir_data) {
    const struct exfat_dir_struct *ls = (const struct exfat_dir_struct *)dir_data->private_dir_data;
    const struct exfat_super_block *boot = ls->boot_sector;
    if (boot->fat_block_counts == 0)
        return 0;
    const uint32_t ss = 1u << boot->blocksize_bits;
    std::vector<unsigned char> sector(ss);
    const uint64_t first = partition->part_offset + ((uint64_t)boot->fat_blocknr << boot->blocksize_bits);
    const uint64_t last = first + ((uint64_t)(boot->fat_block_counts - 1) << boot->blocksize_bits);
    for (const uint64_t at : {first, last})
        if (disk->pread(disk, sector.data(), ss, at) != (int)ss)
            return 0;
    return 1;
}

// Describes the volume to the shared walker and chooses how it finds the clusters. A file in use
// goes by its contiguous flag or its chain. A deleted one follows its chain if that still seems to
// exist, and otherwise depends on the candidate check.
int exfat_walk_file(disk_t *disk, const partition_t *partition,
                    const struct exfat_dir_struct *ls, const file_info_t *file,
                    file_piece_sink sink, void *context, walk_outcome *outcome) {
    const struct exfat_super_block *boot = ls->boot_sector;
    const exfat_volume volume = {ls, (uint64_t)boot->fat_blocknr << boot->blocksize_bits,
                                 partition->part_offset};
    const cluster_space space = {cluster_size_of(boot), last_cluster_of(boot), &volume,
                                 volume_offset, volume_entry, volume_in_use};
    walk_rules rules;
    rules.deleted = (file->status & FILE_STATUS_DELETED) != 0;
    rules.contiguous = (file->status & FILE_STATUS_CONTIGUOUS) != 0;
    const uint32_t first = file->st_ino;
    // A nonzero FAT entry at the first cluster means the chain was not cleared on deletion and can
    // still be followed. The range test comes first so that no entry outside the table's clusters
    // is read.
    if (rules.deleted && !rules.contiguous && first >= 2 && first <= space.last_cluster &&
        volume_entry(disk, partition, &volume, first) != 0)
        rules.chain = true;
    else if (rules.deleted)
        rules.guess = ls->guess; // the walk tries none for a file stored contiguous
    rules.outcome = outcome;
    claim_rules(rules, ls->owners, file);
    return walk_clusters(disk, partition, space, first, file->st_size, sink, context,
                         "exfat_copy: Can't read cluster %u.\n", rules);
}

namespace {

// An exFAT folder's first cluster holds entry sets: its first sector holds only directory
// entries up to its end mark, beginning with a file entry and its stream entry.
bool exfat_reads_as_folder(const claim_volume &v, const uint32_t n) {
    // Stricter than exfat_is_dir: an empty sector fails here, because the first two entries must
    // be a file entry and its stream entry. Deleted ones count as well, since bit 7 is masked off.
    const struct exfat_dir_struct *ls = (const struct exfat_dir_struct *)v.reader;
    const struct exfat_super_block *boot = ls->boot_sector;
    if (n == boot->rootdir_clusnr)
        return false;
    const uint32_t ss = 1u << boot->blocksize_bits;
    std::vector<unsigned char> sector(ss);
    if (v.disk->pread(v.disk, sector.data(), ss, v.space.offset(v.space.volume, n)) != (int)ss)
        return false;
    // The size test must come first, because the stream entry's type is read at byte 32.
    if (ss < 64 || (sector[0] & 0x7F) != 0x05 || (sector[32] & 0x7F) != 0x40)
        return false;
    for (uint32_t offset = 0; offset + 32 <= ss && sector[offset] != 0; offset += 32)
        if (!is_entry_type(sector[offset]))
            return false;
    return true;
}

} // namespace

// Gives decide_claims the same view of the volume that exfat_walk_file uses. The candidate check
// is taken from the reader as it stands now, so exfat_set_candidate_check has to be called before
// this to have an effect. With the reader closed there is nothing to decide and the answer is
// true.
bool exfat_decide_claims(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                         first_cluster_index &index, bool (*stop)()) {
    const struct exfat_dir_struct *ls = (const struct exfat_dir_struct *)dir_data->private_dir_data;
    if (ls == nullptr)
        return true;
    const struct exfat_super_block *boot = ls->boot_sector;
    const exfat_volume volume = {ls, (uint64_t)boot->fat_blocknr << boot->blocksize_bits,
                                 partition->part_offset};
    claim_volume v;
    v.disk = disk;
    v.partition = partition;
    v.space = {cluster_size_of(boot), last_cluster_of(boot), &volume, volume_offset,
               volume_entry, volume_in_use};
    v.chains = true;
    v.reads_as_folder = exfat_reads_as_folder;
    // exfat_reads_as_folder casts this pointer back to the reader's state, so the two must agree
    // on the type.
    v.reader = ls;
    v.check = ls->guess;
    v.stop = stop;
    return decide_claims(index, v);
}

// The check is kept in the reader's state and serves later walks and claim decisions. After a
// close the call does nothing.
void exfat_set_candidate_check(dir_data_t *dir_data, const candidate_check &check) {
    struct exfat_dir_struct *ls = (struct exfat_dir_struct *)dir_data->private_dir_data;
    if (ls != nullptr)
        ls->guess = check;
}

// Takes ownership of index in every case: it is deleted at once when the reader is closed,
// otherwise at the next replacement or at the close. The old index is deleted before the new one
// is stored, so never pass the one already set. Null just removes the current one.
void exfat_set_first_cluster_index(dir_data_t *dir_data, first_cluster_index *index) {
    struct exfat_dir_struct *ls = (struct exfat_dir_struct *)dir_data->private_dir_data;
    if (ls == nullptr) {
        delete index;
        return;
    }
    delete ls->owners;
    ls->owners = index;
}

// The output path is local_dir followed by current_directory, so the caller must put the file's
// own path there before the call. exfat_walk_file passes the data to write_to_local_file piece by
// piece through the sink.
int exfat_copy(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
               const file_info_t *file) {
    const struct exfat_dir_struct *ls = (const struct exfat_dir_struct *)dir_data->private_dir_data;
    log_trace("exfat_copy dst=%s%s first_cluster=%u (%llu) size=%lu\n",
              dir_data->local_dir != nullptr ? dir_data->local_dir : "",
              dir_data->current_directory, file->st_ino,
              (unsigned long long)(exfat_cluster_to_offset(ls->boot_sector, file->st_ino) >>
                                   ls->boot_sector->blocksize_bits),
              (unsigned long)file->st_size);
    // The "%.0s" takes a string argument and prints nothing of it, so the message fits a call that
    // supplies a name without showing it.
    local_file_sink sink = {dir_data, "exfat_copy: no space left on destination.%.0s\n", nullptr,
                            nullptr};
    walk_outcome why;
    const int result = exfat_walk_file(disk, partition, ls, file, write_to_local_file, &sink, &why);
    // Called whether or not the walk succeeded, with its result and outcome, and what it returns
    // is the result of the copy.
    return finish_local_file(sink, file, file->st_size, result, &why, ls->owners);
}

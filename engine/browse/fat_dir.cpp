// fat_dir.cpp - the FAT12/16/32 directory reader: the entries of a folder, live and deleted,
// with their long names; the volume's geometry; the index of first clusters that the claims
// pass and the copies ask. The names are read in fat_names.cpp, a file is copied in
// fat_copy.cpp.
#include "browse/fat_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "browse/fat_chain.h"
#include "browse/fat_names.h"
#include "core/common.h"
#include "core/log.h"
#include "core/setdate.h"
#include "fs/fat.h"
#include "winapi.h"

using namespace fat_chain;
using namespace fat_names;

namespace {

// Bounds what one folder may cost in memory: 2097152 bytes hold 65536 entries of 32 bytes. fat_dir
// refuses a fixed root area above it and turns it into a limit on clusters for a chain.
const uint32_t DIR_BUFFER_SIZE = 2097152;

// Turns one directory entry into a list node. The node and its name are separate allocations, and
// both belong to the list from here on, to be released with it. The caller has already decoded the
// cluster and chosen the name, so only attributes, size and times are taken from the entry.
void append_entry(struct mv_list_head *list, const std::string &name,
                  const struct msdos_dir_entry *de, const uint32_t cluster, const bool deleted) {
    file_info_t *f = (file_info_t *)MALLOC(sizeof(file_info_t));
    f->name = (char *)MALLOC(name.size() + 1);
    memcpy(f->name, name.c_str(), name.size() + 1);
    f->st_ino = cluster;
    f->st_uid = 0;
    f->st_gid = 0;
    // The read-only bit gives mode 0555 (0x16D) instead of 0755 (0x1ED). The type bits are the
    // Unix ones, 0x4000 for a folder and 0x8000 for a regular file; first_cluster_index::add tests
    // them again.
    f->st_mode = ((de->attr & 0x01) != 0 ? 0x16D : 0x1ED) | ((de->attr & ATTR_DIR) != 0 ? 0x4000 : 0x8000);
    f->st_size = de->size;
    f->mv_atime = f->mv_mtime = f->mv_ctime = date_dos2unix(de->time, de->date);
    // Only the creation time has a byte of hundredths, so the write stamp below is no finer than
    // two seconds.
    f->made_stamp = entry_stamp(de->ctime, de->cdate, de->ctime_ms, 0);
    f->written_stamp = entry_stamp(de->time, de->date, 0, 0);
    f->status = deleted ? FILE_STATUS_DELETED : 0;
    mv_list_add_tail(&f->list, list);
}

// Returns the entry of a list that holds exactly one, and null for an empty or longer list. The
// list is circular, so a single node is one whose successor is the head again.
const file_info_t *only_entry(const struct mv_list_head *list) {
    if (list->next == list || list->next->next != list)
        return nullptr;
    return mv_list_entry(list->next, file_info_t, list);
}

} // namespace

// Packs a DOS date and time into hundredths of a second since 1970, so that stamps compare as
// plain integers. Zero means that no usable time is recorded, and callers must not read it as an
// early date.
uint64_t entry_stamp(const uint16_t time, const uint16_t date, const unsigned int hundredths,
                     const unsigned int utc_offset) {
    const int64_t year = 1980 + (date >> 9);
    const unsigned int month = (date >> 5) & 15;
    const unsigned int day = date & 31;
    const unsigned int hour = time >> 11;
    const unsigned int minute = (time >> 5) & 63;
    const unsigned int second = (time & 31) * 2;
    // Two-second steps of 30 and 31 would give 60 and 62 seconds, so a five-bit field can be out
    // of range here. An impossible field voids the whole stamp rather than being clamped.
    if (date == 0 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
        second > 59)
        return 0;
    // Days since 1970-01-01 of the civil date (March-based years, so that the leap day
    // comes last).
    const int64_t y = month <= 2 ? year - 1 : year;
    // For 1980-01-01 the March-based year is 1979: era 4, year of era 379, day of year 306. That
    // makes 584388 + 138335 + 94 - 3 + 306 - 719468 = 3652 days, which is the distance from
    // 1970-01-01.
    const int64_t era = y / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    // The hundredths run to 199 because they also carry the odd second that the two-second field
    // cannot express. Larger values are held at 199 so that a stamp never reaches into the next
    // two-second step.
    int64_t steps = ((days * 86400) + hour * 3600 + minute * 60 + second) * 100 +
                    (hundredths < 200 ? hundredths : 199);
    // Bit 7 says that an offset is present; the low seven bits are a signed count of quarter
    // hours. 0x84 gives 4, so an hour is subtracted, while 0xFC gives 60 - 64 = -4, so an hour is
    // added. Callers that pass 0 keep the time as recorded.
    if ((utc_offset & 0x80) != 0) {
        const int64_t quarters = (int64_t)((utc_offset & 0x7F) ^ 0x40) - 0x40;
        steps -= quarters * 15 * 60 * 100;
    }
    return steps > 0 ? (uint64_t)steps : 0;
}

// Builds the identity by which an entry is recognised later from its file_info_t alone: cluster,
// both stamps, size and a hash of the name. The entry number is not part of it; add fills that in
// afterwards.
cluster_owner cluster_owner_of(const file_info_t *file) {
    cluster_owner o;
    o.cluster = file->st_ino;
    o.made = file->made_stamp;
    o.written = file->written_stamp;
    o.size = file->st_size;
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const char *c = file->name != nullptr ? file->name : ""; *c != '\0'; c++)
        hash = (hash ^ (unsigned char)*c) * 1099511628211ull;
    o.name = hash;
    return o;
}

namespace {

// Compares identity only and leaves the entry number out, so the same directory entry met twice
// counts as one owner.
bool same_entry(const cluster_owner &a, const cluster_owner &b) {
    return a.cluster == b.cluster && a.made == b.made && a.written == b.written &&
           a.size == b.size && a.name == b.name;
}

// Orders by cluster first, so that all owners of a cluster lie side by side. The remaining keys
// are exactly the fields of same_entry; a field added to one must be added to the other, or equal
// owners may not end up adjacent and seal would keep duplicates.
bool by_cluster(const cluster_owner &a, const cluster_owner &b) {
    if (a.cluster != b.cluster)
        return a.cluster < b.cluster;
    if (a.made != b.made)
        return a.made < b.made;
    if (a.written != b.written)
        return a.written < b.written;
    if (a.size != b.size)
        return a.size < b.size;
    return a.name < b.name;
}

// True when a was made before b: the creation stamps decide where both are set and
// differ, then the write stamps.
bool made_before(const cluster_owner &a, const cluster_owner &b) {
    if (a.made != 0 && b.made != 0 && a.made != b.made)
        return a.made < b.made;
    // With a stamp missing or equal the answer is false both ways round, which means "not known to
    // be earlier", not "later".
    return a.written != 0 && b.written != 0 && a.written < b.written;
}

} // namespace

// Records one entry in two parallel forms: a small owner that seal sorts and searches, and the
// descriptive data that stays in order of arrival. The owner's entry number links the two.
void first_cluster_index::add(const file_info_t *file, const uint32_t folder) {
    // Data clusters are numbered from 2, so an entry with cluster 0 or 1, such as an empty file,
    // owns nothing that could be contested.
    if (file->st_ino < 2)
        return;
    cluster_owner o = cluster_owner_of(file);
    o.entry = (uint32_t)entries.size();
    entry_info info;
    // An unknown folder number falls back to folder 0, which keeps path_of within the folder table
    // as long as a first folder has been added.
    info.folder = folder < folders.size() ? folder : 0;
    info.name = file->name != nullptr ? file->name : "";
    info.is_folder = (file->st_mode & 0xF000) == 0x4000;
    info.deleted = (file->status & FILE_STATUS_DELETED) != 0;
    info.contiguous = (file->status & FILE_STATUS_CONTIGUOUS) != 0;
    entries.push_back(std::move(info));
    owners.push_back(o);
}

// Returns the number to pass to add for the entries of this folder. Folders are only appended, so
// numbers handed out earlier stay valid.
uint32_t first_cluster_index::add_folder(const std::string &path) {
    folders.push_back(path);
    return (uint32_t)(folders.size() - 1);
}

// Must run after the last add and before taken_later, find or verdict_of, because these search by
// bisection and need the sorted order.
void first_cluster_index::seal() {
    // The stable sort keeps equal owners in order of arrival and unique keeps the first of them,
    // so a duplicate resolves to the entry added first. The entries vector is not touched, so the
    // stored entry numbers remain right.
    std::stable_sort(owners.begin(), owners.end(), by_cluster);
    owners.erase(std::unique(owners.begin(), owners.end(), same_entry), owners.end());
}

// Tells whether cluster n is the first cluster of some other entry that is not known to be older
// than self. Where the stamps cannot settle the order, the other entry counts as later, so the
// doubt goes against self.
bool first_cluster_index::taken_later(const uint32_t n, const cluster_owner &self) const {
    cluster_owner key;
    key.cluster = n;
    for (auto o = std::lower_bound(owners.begin(), owners.end(), key, by_cluster);
         o != owners.end() && o->cluster == n; ++o)
        if (!same_entry(*o, self) && !made_before(*o, self))
            return true;
    return false;
}

// Returns the entry number of an owner, or UINT32_MAX when it was not indexed. lower_bound yields
// the first owner not below self, which may be a different one, hence the second comparison.
uint32_t first_cluster_index::find(const cluster_owner &self) const {
    const auto o = std::lower_bound(owners.begin(), owners.end(), self, by_cluster);
    return o != owners.end() && same_entry(*o, self) ? o->entry : UINT32_MAX;
}

// Joins the folder's path and the name with a slash. The UINT32_MAX that find returns for an
// unknown owner fails the range check and gives an empty string.
std::string first_cluster_index::path_of(const uint32_t entry) const {
    if (entry >= entries.size())
        return "";
    return folders[entries[entry].folder] + "/" + entries[entry].name;
}

// Null means that there is no verdict, either because none have been stored or because this owner
// has none. The pointer refers into the verdicts table and is good only while that element exists.
const claim_verdict *first_cluster_index::verdict_of(const cluster_owner &self) const {
    if (verdicts.empty())
        return nullptr;
    const auto v = verdicts.find(find(self));
    return v == verdicts.end() ? nullptr : &v->second;
}

// ---------------------------------------------------------------------------------------
// Entry parsing
// ---------------------------------------------------------------------------------------
int dir_fat_aux(const unsigned char *buffer, const unsigned int size, const unsigned int param,
                struct mv_list_head *list) {
    // A pending live long name: its characters, the next sequence number expected and the
    // checksum of its slots; complete once sequence 1 was read.
    uint16_t lfn[LFN_SLOTS_MAX * LFN_CHARS + 1];
    bool lfn_active = false;
    bool lfn_done = false;
    unsigned int lfn_next = 0;
    unsigned int lfn_length = 0;
    unsigned char lfn_sum = 0;
    // A run of deleted slots with one checksum, in disk order.
    std::vector<const unsigned char *> run;

    // Only whole 32-byte entries are read, and a size below 32 yields nothing, so an empty buffer
    // is never dereferenced. A first byte of zero marks the end of the directory and stops the
    // walk early.
    for (unsigned int offset = 0; size >= 32 && offset + 32 <= size && offset < size - 1;
         offset += 32) {
        const unsigned char *e = buffer + offset;
        const struct msdos_dir_entry *de = (const struct msdos_dir_entry *)e;
        if (e[0] == 0)
            break;
        const bool slot = de->attr == ATTR_EXT;
        // Deletion overwrites the first byte of a slot, which held its sequence number. The
        // checksum in byte 13 is then the only sign that neighbouring slots belong together, so a
        // change of checksum starts a new run.
        if (slot && e[0] == DELETED_FLAG) {
            lfn_active = false;
            if ((param & DIR_PARAM_DELETED) == 0)
                continue;
            if (!run.empty() && run.back()[13] != e[13])
                run.clear();
            run.push_back(e);
            continue;
        }
        if (slot) {
            run.clear();
            const unsigned int seq = e[0] & 0x3F;
            // Slots lie on disk in reverse, the highest number first and marked with 0x40. A first
            // byte of 0x43 announces three slots: the length becomes 39, its characters go to
            // positions 26 to 38, and slots 2 and 1 must follow in that order with the same
            // checksum.
            if ((e[0] & 0x40) != 0) {
                if (seq < 1 || seq > LFN_SLOTS_MAX)
                    continue;
                lfn_active = true;
                lfn_sum = e[13];
                lfn_length = seq * LFN_CHARS;
                slot_chars(e, lfn + (seq - 1) * LFN_CHARS);
                lfn[lfn_length] = 0;
                lfn_next = seq - 1;
                lfn_done = lfn_next == 0;
            } else if (lfn_active && !lfn_done && seq == lfn_next && e[13] == lfn_sum) {
                slot_chars(e, lfn + (seq - 1) * LFN_CHARS);
                lfn_next = seq - 1;
                lfn_done = lfn_next == 0;
            } else {
                // A slot out of turn or with another checksum drops the pending name, so that the
                // file falls back to its short name instead of getting a mixture of two.
                lfn_active = false;
            }
            continue;
        }

        // A short entry.
        std::string long_name;
        bool deleted = false;
        // A deleted short entry has lost its first byte, so the checksum of its slots cannot be
        // tested directly. Each byte that the first long character suggests is put in its place,
        // and the long name is accepted once the checksum over the 11 bytes agrees.
        if (e[0] == DELETED_FLAG && !run.empty()) {
            if ((de->attr & ATTR_VOLUME) != 0) {
                run.clear();
                lfn_active = false;
                continue;
            }
            // The slot nearest the short entry holds characters 1 to 13; a run that holds
            // no whole name, or whose checksum matches no guess of the lost byte, leaves
            // the short name.
            uint16_t chars[LFN_SLOTS_MAX * LFN_CHARS + 1];
            size_t length = 0;
            if (whole_run_name(run, chars, length) && short_extension_agrees(chars, length, e)) {
                unsigned char name11[11];
                memcpy(name11, e, 11);
                for (const unsigned char candidate : first_byte_candidates(chars[0])) {
                    name11[0] = candidate;
                    if (short_checksum(name11) == run.back()[13]) {
                        long_name = utf16_to_utf8(chars, length);
                        deleted = true;
                        break;
                    }
                }
            }
        } else if (lfn_active && lfn_done && e[0] != 0 && e[0] != DELETED_FLAG &&
                   (de->attr & ATTR_VOLUME) == 0 && short_checksum(e) == lfn_sum) {
            long_name = utf16_to_utf8(lfn, lfn_length);
        }
        // Long-name slots apply only to the short entry right after them. Clearing both states
        // here keeps them from being attached to a later file.
        run.clear();
        lfn_active = false;

        uint32_t cluster;
        // The table width decides how much of the cluster number counts: 12 bits, the low 16-bit
        // word, or 28 bits on FAT32, whose top four bits are reserved. The FAT32 case is the one
        // without a flag in param.
        if ((param & DIR_PARAM_FAT12) != 0)
            cluster = fat_get_cluster_from_entry(de) & 0xFFF;
        else if ((param & DIR_PARAM_FAT16) != 0)
            cluster = de->start;
        else
            cluster = fat_get_cluster_from_entry(de) & 0x0FFFFFFF;

        if ((de->attr & ATTR_VOLUME) != 0)
            continue;
        if (!long_name.empty()) {
            append_entry(list, long_name, de, cluster, deleted);
            continue;
        }
        // The short name: 8 bytes and 3 bytes up to their first blank; the lower-case bits
        // of the entry apply to ASCII letters.
        std::string base((const char *)e, strnlen((const char *)e, 8));
        base = base.substr(0, base.find(' '));
        std::string ext((const char *)e + 8, strnlen((const char *)e + 8, 3));
        ext = ext.substr(0, ext.find(' '));
        // This is a deleted entry whose long name was not recovered. It is kept only if deleted
        // files are wanted, it has a first cluster, and bytes 1 to 7 are non-zero, since an unused
        // place in a short name is filled with blanks and not zeros.
        if (e[0] == DELETED_FLAG) {
            bool full = true;
            for (unsigned int i = 1; i < 8; i++)
                full &= e[i] != 0;
            if (cluster == 0 || (param & DIR_PARAM_DELETED) == 0 || !full)
                continue;
            deleted = true;
            const bool is_dir = (de->attr & ATTR_DIR) != 0;
            const file_info_t *only = only_entry(list);
            // In a deleted folder the two leading entries lose their first dot as well. They are
            // recognised by position: the first in an empty list becomes ".", and the second is
            // taken for ".." only when "." is the sole entry so far. Any other name gets an
            // underscore for the lost character, so "README" is shown as "_EADME".
            if (is_dir && base.size() == 1 && ext.empty() && mv_list_empty(list)) {
                base = ".";
            } else if (is_dir && base == "\xE5." && ext.empty() && only != nullptr &&
                       strcmp(only->name, ".") == 0) {
                base = "..";
            } else {
                base[0] = '_';
            }
        }
        // A name field that starts with a blank is not a valid entry, and the rest of the buffer
        // is no longer read as a directory.
        if (base.empty())
            break;
        for (char &c : base)
            if ((de->lcase & 0x08) != 0 && c >= 'A' && c <= 'Z')
                c = (char)(c + 32);
        for (char &c : ext)
            if ((de->lcase & 0x10) != 0 && c >= 'A' && c <= 'Z')
                c = (char)(c + 32);
        std::string name = short_part_to_utf8(base);
        if (!ext.empty())
            name += "." + short_part_to_utf8(ext);
        append_entry(list, name, de, cluster, deleted);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------------
bool fat_geometry_of(const disk_t *disk, const partition_t *partition,
                     const struct fat_boot_sector *boot, fat_geometry &g) {
    // Callers must check the result: on false only the first few fields are set and the others
    // stay zero. On true the sector and cluster sizes are non-zero, and code that divides by them
    // relies on this.
    memset(&g, 0, sizeof(g));
    g.sector_size = fat_sector_size(boot);
    g.sectors_per_cluster = boot->sectors_per_cluster;
    g.disk_sector_size = disk->sector_size != 0 ? disk->sector_size : 512;
    if (g.sector_size == 0 || g.sectors_per_cluster == 0)
        return false;
    g.cluster_size = g.sector_size * g.sectors_per_cluster;
    g.reserved = boot->reserved;
    g.fats = boot->fats;
    // The 16-bit length is zero on FAT32, which keeps its own 32-bit field. The total sector count
    // below is chosen between two fields in the same way.
    g.fat_length = boot->fat_length != 0 ? boot->fat_length : boot->fat32_length;
    const uint64_t total = fat_sectors(boot) != 0 ? fat_sectors(boot) : boot->total_sect;
    // Rounds up to whole sectors: 512 entries take 16384 bytes, or 32 sectors of 512. With no
    // fixed root entries, as on FAT32, the result is 0.
    g.root_dir_sectors =
        ((uint64_t)get_dir_entries(boot) * 32 + g.disk_sector_size - 1) / g.disk_sector_size;
    g.data_start = g.reserved + (uint64_t)g.fats * g.fat_length + g.root_dir_sectors;
    // A total that does not reach past the data start gives 0 clusters instead of wrapping round.
    // The cap below keeps the count within 28-bit cluster numbers.
    const uint64_t count =
        total > g.data_start ? (total - g.data_start) / g.sectors_per_cluster : 0;
    g.cluster_count = count > 0x0FFFFFF0 ? 0x0FFFFFF0 : (uint32_t)count;
    g.root_cluster = boot->root_cluster;
    g.part_offset = partition->part_offset;
    // A type already established for the partition wins. Otherwise the cluster count decides, as
    // the FAT format prescribes: up to 4084 is FAT12, up to 65524 is FAT16, and more is FAT32.
    if (partition->upart_type == UP_FAT12 || partition->upart_type == UP_FAT16 ||
        partition->upart_type == UP_FAT32)
        g.kind = partition->upart_type;
    else
        g.kind = g.cluster_count <= 4084 ? UP_FAT12 : g.cluster_count <= 65524 ? UP_FAT16 : UP_FAT32;
    return true;
}

// Gives the byte position on the disk of cluster n, which must be at least 2 because the data area
// begins with cluster 2. With 512-byte sectors, 4 per cluster and data from sector 533, cluster 3
// lies (533 + 4) * 512 = 274944 bytes into the partition.
uint64_t fat_cluster_offset(const fat_geometry &g, const uint32_t n) {
    return g.part_offset + (g.data_start + (uint64_t)(n - 2) * g.sectors_per_cluster) * g.sector_size;
}

// ---------------------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------------------
dir_partition_t dir_partition_fat_init(disk_t *disk, const partition_t *partition,
                                       dir_data_t *dir_data, const int verbose) {
    struct fat_boot_sector *boot = (struct fat_boot_sector *)MALLOC(sizeof(struct fat_boot_sector));
    if (disk->pread(disk, boot, sizeof(*boot), partition->part_offset) != (int)sizeof(*boot)) {
        log_error("Can't read FAT boot sector.\n");
        free(boot);
        return DIR_PART_EIO;
    }
    set_secwest();
    // Allocated without a constructor, so each field has to be set by hand. From here the
    // structure owns the boot sector, and dir_partition_fat_close releases both.
    struct fat_dir_struct *ls = (struct fat_dir_struct *)MALLOC(sizeof(struct fat_dir_struct));
    ls->boot_sector = boot;
    ls->guess = candidate_check();
    ls->owners = nullptr;
    strcpy(dir_data->current_directory, "/");
    dir_data->current_inode = 0;
    // Deleted entries are listed by default. FAT12 and FAT16 add a flag that tells dir_fat_aux how
    // wide the cluster numbers are.
    dir_data->param = DIR_PARAM_DELETED;
    if (partition->upart_type == UP_FAT12)
        dir_data->param |= DIR_PARAM_FAT12;
    else if (partition->upart_type == UP_FAT16)
        dir_data->param |= DIR_PARAM_FAT16;
    dir_data->verbose = verbose;
    dir_data->capabilities = 1;
    dir_data->get_dir = fat_dir;
    dir_data->copy_file = fat_copy;
    dir_data->close = dir_partition_fat_close;
    dir_data->local_dir = nullptr;
    dir_data->private_dir_data = ls;
    return DIR_PART_OK;
}

// Releases each part the way it was made: free for the two MALLOC blocks, delete for the owner
// index. The pointer is cleared, so a second call does nothing.
void dir_partition_fat_close(dir_data_t *dir_data) {
    struct fat_dir_struct *ls = (struct fat_dir_struct *)dir_data->private_dir_data;
    if (ls != nullptr) {
        free(ls->boot_sector);
        delete ls->owners;
        free(ls);
    }
    dir_data->private_dir_data = nullptr;
}

// Appends the entries of a folder to list, where cluster 0 stands for the root. The return value
// is -1 only for unusable geometry or root; a folder that breaks off or does not look like one
// still returns 0, with whatever was read.
int fat_dir(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
            const unsigned long int first_cluster_in, struct mv_list_head *list) {
    const struct fat_dir_struct *ls = (const struct fat_dir_struct *)dir_data->private_dir_data;
    const struct fat_boot_sector *boot = ls->boot_sector;
    if (boot->sectors_per_cluster == 0) {
        log_error("FAT: Can't list files, bad cluster size.\n");
        return -1;
    }
    fat_geometry g;
    if (!fat_geometry_of(disk, partition, boot, g)) {
        log_error("FAT: Can't list files, bad sector size.\n");
        return -1;
    }
    uint32_t cluster = (uint32_t)first_cluster_in;
    // On FAT12 and FAT16 the root is a fixed area between the tables and the data, with no cluster
    // chain to follow. On FAT32 it is an ordinary chain that starts at root_cluster.
    if (cluster == 0 && g.kind != UP_FAT32) {
        const uint64_t root_size = g.root_dir_sectors * g.disk_sector_size;
        if (root_size == 0 || root_size > DIR_BUFFER_SIZE)
            return -1;
        if (dir_data->verbose > 1)
            log_trace("fat1x_rootdir root_size=%u sectors\n", (unsigned int)g.root_dir_sectors);
        std::vector<unsigned char> buffer(root_size, 0);
        const uint64_t at = g.part_offset + (g.reserved + (uint64_t)g.fats * g.fat_length) * g.disk_sector_size;
        if (disk->pread(disk, buffer.data(), (uint32_t)root_size, at) != (int)root_size)
            log_error("FAT 1x: Can't read root directory.\n");
        dir_fat_aux(buffer.data(), (unsigned int)root_size, dir_data->param, list);
        return 0;
    }
    const bool is_root = cluster == 0;
    if (is_root) {
        cluster = g.root_cluster;
        if (cluster < 2) {
            log_error("FAT32: Can't list files, bad root cluster.\n");
            return -1;
        }
    }
    // A free first cluster is normal for a deleted folder, whose contents may still be there, so
    // this only warns and reading goes on.
    if (in_volume(g, cluster) && next_in_table(disk, partition, g, cluster) == 0)
        log_warning("FAT: Directory entry is marked as free.\n");
    // With clusters of 4096 bytes at most 512 are read. A cluster as large as the bound or larger
    // still gets one read.
    const uint32_t slots = g.cluster_size >= DIR_BUFFER_SIZE ? 1 : DIR_BUFFER_SIZE / g.cluster_size;
    // The buffer grows by the clusters read, each read over whole before it counts: a
    // folder of one cluster costs one cluster, not the bound.
    std::vector<unsigned char> buffer;
    uint32_t collected = 0;
    bool sequential = false;
    // A folder's chain that comes back to one of its clusters is read once round.
    cluster_set seen;
    while (in_volume(g, cluster) && !is_end_of_chain(g.kind, cluster) && collected < slots) {
        if (!seen.mark(cluster)) {
            log_error("FAT: The chain of the directory comes back to cluster %u.\n", cluster);
            break;
        }
        const uint64_t at = fat_cluster_offset(g, cluster);
        log_info("FAT: cluster=%u(0x%x), pos=%lu\n", cluster, cluster,
                 (unsigned long)((at - g.part_offset) / g.sector_size));
        buffer.resize((size_t)(collected + 1) * g.cluster_size);
        // Taken anew after every resize, because growing the vector may move its storage.
        unsigned char *slot = buffer.data() + (size_t)collected * g.cluster_size;
        if (disk->pread(disk, slot, g.cluster_size, at) != (int)g.cluster_size) {
            log_error("FAT: Can't read directory cluster.\n");
            break;
        }
        // The root has no "." and ".." entries, so only other folders are tested, and only on
        // their first cluster. A failure leaves collected at 0, so nothing is parsed from a
        // cluster that now holds other data.
        if (collected == 0 && !is_root && !starts_like_subdirectory(slot, g.cluster_size))
            break;
        // Counted only after a complete read, so the parse below leaves out a cluster whose read
        // failed even though the buffer has already grown for it.
        collected++;
        if (sequential) {
            cluster++;
            continue;
        }
        // A free or end mark ends the folder, so a deleted folder with a cleared chain yields its
        // first cluster. Any other value outside the volume means a damaged table; from then on
        // the clusters are read in sequence without asking the table, until the volume, the slot
        // limit or a repeated cluster stops it.
        const uint32_t next = next_in_table(disk, partition, g, cluster);
        if (in_volume(g, next))
            cluster = next;
        else if (next == 0 || is_end_of_chain(g.kind, next))
            break;
        else {
            sequential = true;
            cluster++;
        }
    }
    dir_fat_aux(buffer.data(), collected * g.cluster_size, dir_data->param, list);
    return 0;
}

// Answers 1 or 0 from the cluster's content, not from the table, so it also works for a deleted
// folder. Cluster 0 is the root and needs no look; a failed read counts as no.
int fat_is_dir(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
               const unsigned long int first_cluster) {
    if (first_cluster == 0)
        return 1;
    const struct fat_dir_struct *ls = (const struct fat_dir_struct *)dir_data->private_dir_data;
    fat_geometry g;
    if (!fat_geometry_of(disk, partition, ls->boot_sector, g) || !in_volume(g, first_cluster) ||
        g.cluster_size < 64)
        return 0;
    const uint32_t length = g.sector_size >= 64 ? g.sector_size : g.cluster_size;
    std::vector<unsigned char> head(length);
    if (disk->pread(disk, head.data(), length, fat_cluster_offset(g, (uint32_t)first_cluster)) !=
        (int)length)
        return 0;
    return starts_like_subdirectory(head.data(), g.cluster_size) ? 1 : 0;
}

// Probes the first table copy at its first and last sector only. With 32 reserved sectors and a
// length of 1000 these are sectors 32 and 1031. A length of 0 is refused beforehand, since the
// last sector would otherwise be computed from -1.
int fat_table_readable(disk_t *disk, const partition_t *partition, dir_data_t *dir_data) {
    const struct fat_dir_struct *ls = (const struct fat_dir_struct *)dir_data->private_dir_data;
    fat_geometry g;
    if (!fat_geometry_of(disk, partition, ls->boot_sector, g) || g.fat_length == 0)
        return 0;
    std::vector<unsigned char> sector(g.sector_size);
    const uint64_t first = g.part_offset + (uint64_t)g.reserved * g.sector_size;
    const uint64_t last = first + (g.fat_length - 1) * g.sector_size;
    for (const uint64_t at : {first, last})
        if (disk->pread(disk, sector.data(), g.sector_size, at) != (int)g.sector_size)
            return 0;
    return 1;
}

// ---------------------------------------------------------------------------------------
// The FAT recogniser's look at the root directory
// ---------------------------------------------------------------------------------------
namespace {

// Opens the volume just long enough to list its root, and answers 1 if an entry has exactly this
// name, case included. Deleted entries count too, because init turns them on. Once init has
// succeeded, every path frees the list and closes the reader.
int root_has_entry(disk_t *disk, const partition_t *partition, const char *name,
                   const int verbose) {
    dir_data_t dir_data;
    memset(&dir_data, 0, sizeof(dir_data));
    if (dir_partition_fat_init(disk, partition, &dir_data, verbose) != DIR_PART_OK)
        return 0;
    struct mv_list_head list;
    INIT_MV_LIST_HEAD(&list);
    int found = 0;
    if (dir_data.get_dir(disk, partition, &dir_data, 0, &list) == 0)
        for (struct mv_list_head *p = list.next; p != &list && found == 0; p = p->next)
            found = strcmp(mv_list_entry(p, file_info_t, list)->name, name) == 0 ? 1 : 0;
    delete_list_file(&list);
    dir_data.close(&dir_data);
    return found;
}

// The initialiser exists for its side effect: the comma expression stores the function in the
// fat_root_has_entry hook during static initialisation and then yields true. Code that runs
// through the hook earlier than that would not find it set.
const bool root_hook_installed = (fat_root_has_entry = root_has_entry, true);

} // namespace

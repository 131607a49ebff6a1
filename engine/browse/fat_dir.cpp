// fat_dir.cpp - the FAT12/16/32 directory reader and file copy.
#include "browse/fat_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <vector>

#include "browse/fat_claims.h"
#include "browse/oem_upper.h"
#include "browse/start_signature.h"
#include "browse/own_clock.h"
#include "browse/written_checks.h"
#include "core/common.h"
#include "core/log.h"
#include "core/setdate.h"
#include "fs/fat.h"
#include "winapi.h"

namespace {

const uint32_t DIR_BUFFER_SIZE = 2097152;
const unsigned int LFN_SLOTS_MAX = 20;
const unsigned int LFN_CHARS = 13;

bool is_end_of_chain(const upart_type_t kind, const uint32_t n) {
    switch (kind) {
    case UP_FAT12:
        return (n & 0xFF8) == 0xFF8;
    case UP_FAT16:
        return (n & 0xFFF8) == 0xFFF8;
    default:
        return (n & 0x0FFFFFF8) == 0x0FFFFFF8;
    }
}

bool in_volume(const fat_geometry &g, const uint64_t n) {
    return n >= 2 && n <= (uint64_t)g.cluster_count + 1;
}

uint32_t next_in_table(disk_t *disk, const partition_t *partition, const fat_geometry &g,
                       const uint32_t cluster) {
    return get_next_cluster(disk, partition, g.kind, (int)g.reserved, cluster);
}

// The 13 characters of a long-name slot.
void slot_chars(const unsigned char *slot, uint16_t *to) {
    static const unsigned int at[LFN_CHARS] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (unsigned int i = 0; i < LFN_CHARS; i++)
        to[i] = (uint16_t)(slot[at[i]] | (slot[at[i] + 1] << 8));
}

unsigned char short_checksum(const unsigned char *name11) {
    unsigned char sum = 0;
    for (unsigned int i = 0; i < 11; i++)
        sum = (unsigned char)((((sum & 1) << 7) | (sum >> 1)) + name11[i]);
    return sum;
}

void put_utf8(std::string &out, const uint32_t c) {
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xC0 | (c >> 6));
        out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += (char)(0xE0 | (c >> 12));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    } else {
        out += (char)(0xF0 | (c >> 18));
        out += (char)(0x80 | ((c >> 12) & 0x3F));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
}

// Converts with iconv; false when the converter is missing or a byte does not convert.
bool iconv_text(const char *to, const char *from, const char *in, size_t in_length,
                std::string &out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return false;
    std::vector<char> buffer(in_length * 4 + 8);
    char *src = const_cast<char *>(in);
    char *dst = buffer.data();
    size_t dst_left = buffer.size();
    const size_t rc = iconv(cd, &src, &in_length, &dst, &dst_left);
    iconv_close(cd);
    if (rc == (size_t)-1 || in_length != 0)
        return false;
    out.assign(buffer.data(), buffer.size() - dst_left);
    return true;
}

// Bytes of a short name (name or extension part) as UTF-8: the OEM code page 936 when the
// bytes form valid GBK, otherwise each byte 0x80-0xFF as the character U+FF80-U+FFFF.
std::string short_part_to_utf8(const std::string &bytes) {
    bool high = false;
    for (const char c : bytes)
        high |= (unsigned char)c >= 0x80;
    std::string out;
    if (high && iconv_text("UTF-8", "GBK", bytes.data(), bytes.size(), out))
        return out;
    out.clear();
    for (const char c : bytes)
        put_utf8(out, (uint16_t)(int16_t)(int8_t)c);
    return out;
}

// The bytes a deleted short entry's first name byte may have held, given the long name's
// first character: its upper-case ASCII form; its first byte in code page 936, "_" (the
// stand-in of a character the short name cannot hold) and its low byte; and the one-byte
// form of its upper-case form in the OEM code pages 437 and 850, in which most short names
// are written.
std::vector<unsigned char> first_byte_candidates(const uint16_t c) {
    std::vector<unsigned char> out;
    if (c < 0x80) {
        out.push_back((unsigned char)((c >= 'a' && c <= 'z') ? c - 32 : c));
        return out;
    }
    auto add = [&out](const unsigned char b) {
        for (const unsigned char have : out)
            if (have == b)
                return;
        out.push_back(b);
    };
    std::string gbk;
    const char16_t one = (char16_t)c;
    if (iconv_text("GBK", "UTF-16LE", reinterpret_cast<const char *>(&one), 2, gbk) &&
        !gbk.empty())
        add((unsigned char)gbk[0]);
    add('_');
    add((unsigned char)(c & 0xFF));
    for (const oem_code_page cp : {OEM_CP437, OEM_CP850}) {
        unsigned char b;
        if (oem_upper_byte(cp, c, b))
            add(b);
    }
    return out;
}

// The characters of a run of deleted long-name slots (disk order, the slot nearest the
// short entry last), when the run holds one whole name: at most 20 slots, the name's end
// (a 0 padded with 0xFFFF, or the slot's last character) in the furthest slot and in no
// nearer one. The deletion mark took the sequence numbers; where they stood, they counted
// 1 to n from the short entry outwards, which the order of the run gives. A run whose
// furthest slots a later entry took has full slots only: short_extension_agrees tells most
// of those apart.
bool whole_run_name(const std::vector<const unsigned char *> &run, uint16_t *chars,
                    size_t &length) {
    const size_t n = run.size();
    if (n == 0 || n > LFN_SLOTS_MAX)
        return false;
    for (size_t i = 0; i < n; i++)
        slot_chars(run[n - 1 - i], chars + i * LFN_CHARS);
    length = n * LFN_CHARS;
    for (size_t i = 0; i < n * LFN_CHARS; i++) {
        if (chars[i] != 0 && chars[i] != 0xFFFF)
            continue;
        // The name ends here: in the furthest slot, and only padding after it.
        if (chars[i] == 0xFFFF || i / LFN_CHARS != n - 1 || i == 0)
            return false;
        for (size_t j = i + 1; j < n * LFN_CHARS; j++)
            if (chars[j] != 0xFFFF)
                return false;
        length = i;
        break;
    }
    chars[length] = 0;
    return true;
}

// Whether a long name can be the one its short entry was made from, as far as the
// extension tells: a short name with an extension comes from a long name with one (the
// text after its last dot, blanks and trailing dots dropped), whose first letters and
// digits it holds upper-cased.
bool short_extension_agrees(const uint16_t *chars, size_t length, const unsigned char *e) {
    if (e[8] == ' ')
        return true;
    while (length > 0 && (chars[length - 1] == '.' || chars[length - 1] == ' '))
        length--;
    size_t dot = length;
    while (dot > 0 && chars[dot - 1] != '.')
        dot--;
    if (dot <= 1) // no dot after the first character
        return false;
    std::vector<uint16_t> ext;
    for (size_t i = dot; i < length && ext.size() < 3; i++)
        if (chars[i] != ' ')
            ext.push_back(chars[i]);
    for (size_t i = 0; i < ext.size(); i++) {
        const uint16_t c = ext[i];
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum && e[8 + i] < 0x80 && e[8 + i] != ((c >= 'a' && c <= 'z') ? c - 32 : c))
            return false;
    }
    return !ext.empty();
}

void append_entry(struct mv_list_head *list, const std::string &name,
                  const struct msdos_dir_entry *de, const uint32_t cluster, const bool deleted) {
    file_info_t *f = (file_info_t *)MALLOC(sizeof(file_info_t));
    f->name = (char *)MALLOC(name.size() + 1);
    memcpy(f->name, name.c_str(), name.size() + 1);
    f->st_ino = cluster;
    f->st_uid = 0;
    f->st_gid = 0;
    f->st_mode = ((de->attr & 0x01) != 0 ? 0x16D : 0x1ED) | ((de->attr & ATTR_DIR) != 0 ? 0x4000 : 0x8000);
    f->st_size = de->size;
    f->mv_atime = f->mv_mtime = f->mv_ctime = date_dos2unix(de->time, de->date);
    f->made_stamp = entry_stamp(de->ctime, de->cdate, de->ctime_ms, 0);
    f->written_stamp = entry_stamp(de->time, de->date, 0, 0);
    f->status = deleted ? FILE_STATUS_DELETED : 0;
    mv_list_add_tail(&f->list, list);
}

// A subdirectory's first cluster begins with its "." and ".." entries.
bool starts_like_subdirectory(const unsigned char *cluster, const uint32_t cluster_size) {
    return cluster_size >= 64 && cluster[0] == '.' && cluster[32] == '.' && cluster[33] == '.';
}

const file_info_t *only_entry(const struct mv_list_head *list) {
    if (list->next == list || list->next->next != list)
        return nullptr;
    return mv_list_entry(list->next, file_info_t, list);
}

} // namespace

std::string utf16_to_utf8(const uint16_t *units, const size_t count) {
    std::string out;
    for (size_t i = 0; i < count && units[i] != 0; i++) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        put_utf8(out, c);
    }
    return out;
}

uint64_t entry_stamp(const uint16_t time, const uint16_t date, const unsigned int hundredths,
                     const unsigned int utc_offset) {
    const int64_t year = 1980 + (date >> 9);
    const unsigned int month = (date >> 5) & 15;
    const unsigned int day = date & 31;
    const unsigned int hour = time >> 11;
    const unsigned int minute = (time >> 5) & 63;
    const unsigned int second = (time & 31) * 2;
    if (date == 0 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
        second > 59)
        return 0;
    // Days since 1970-01-01 of the civil date (March-based years, so that the leap day
    // comes last).
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = y / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    int64_t steps = ((days * 86400) + hour * 3600 + minute * 60 + second) * 100 +
                    (hundredths < 200 ? hundredths : 199);
    if ((utc_offset & 0x80) != 0) {
        const int64_t quarters = (int64_t)((utc_offset & 0x7F) ^ 0x40) - 0x40;
        steps -= quarters * 15 * 60 * 100;
    }
    return steps > 0 ? (uint64_t)steps : 0;
}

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

bool same_entry(const cluster_owner &a, const cluster_owner &b) {
    return a.cluster == b.cluster && a.made == b.made && a.written == b.written &&
           a.size == b.size && a.name == b.name;
}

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
    return a.written != 0 && b.written != 0 && a.written < b.written;
}

} // namespace

void first_cluster_index::add(const file_info_t *file, const uint32_t folder) {
    if (file->st_ino < 2)
        return;
    cluster_owner o = cluster_owner_of(file);
    o.entry = (uint32_t)entries.size();
    entry_info info;
    info.folder = folder < folders.size() ? folder : 0;
    info.name = file->name != nullptr ? file->name : "";
    info.is_folder = (file->st_mode & 0xF000) == 0x4000;
    info.deleted = (file->status & FILE_STATUS_DELETED) != 0;
    info.contiguous = (file->status & FILE_STATUS_CONTIGUOUS) != 0;
    entries.push_back(std::move(info));
    owners.push_back(o);
}

uint32_t first_cluster_index::add_folder(const std::string &path) {
    folders.push_back(path);
    return (uint32_t)(folders.size() - 1);
}

void first_cluster_index::seal() {
    std::stable_sort(owners.begin(), owners.end(), by_cluster);
    owners.erase(std::unique(owners.begin(), owners.end(), same_entry), owners.end());
}

bool first_cluster_index::taken_later(const uint32_t n, const cluster_owner &self) const {
    cluster_owner key;
    key.cluster = n;
    for (auto o = std::lower_bound(owners.begin(), owners.end(), key, by_cluster);
         o != owners.end() && o->cluster == n; ++o)
        if (!same_entry(*o, self) && !made_before(*o, self))
            return true;
    return false;
}

uint32_t first_cluster_index::find(const cluster_owner &self) const {
    const auto o = std::lower_bound(owners.begin(), owners.end(), self, by_cluster);
    return o != owners.end() && same_entry(*o, self) ? o->entry : UINT32_MAX;
}

std::string first_cluster_index::path_of(const uint32_t entry) const {
    if (entry >= entries.size())
        return "";
    return folders[entries[entry].folder] + "/" + entries[entry].name;
}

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

    for (unsigned int offset = 0; size >= 32 && offset + 32 <= size && offset < size - 1;
         offset += 32) {
        const unsigned char *e = buffer + offset;
        const struct msdos_dir_entry *de = (const struct msdos_dir_entry *)e;
        if (e[0] == 0)
            break;
        const bool slot = de->attr == ATTR_EXT;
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
                lfn_active = false;
            }
            continue;
        }

        // A short entry.
        std::string long_name;
        bool deleted = false;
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
        run.clear();
        lfn_active = false;

        uint32_t cluster;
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
        if (e[0] == DELETED_FLAG) {
            bool full = true;
            for (unsigned int i = 1; i < 8; i++)
                full &= e[i] != 0;
            if (cluster == 0 || (param & DIR_PARAM_DELETED) == 0 || !full)
                continue;
            deleted = true;
            const bool is_dir = (de->attr & ATTR_DIR) != 0;
            const file_info_t *only = only_entry(list);
            if (is_dir && base.size() == 1 && ext.empty() && mv_list_empty(list)) {
                base = ".";
            } else if (is_dir && base == "\xE5." && ext.empty() && only != nullptr &&
                       strcmp(only->name, ".") == 0) {
                base = "..";
            } else {
                base[0] = '_';
            }
        }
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
    memset(&g, 0, sizeof(g));
    g.sector_size = fat_sector_size(boot);
    g.sectors_per_cluster = boot->sectors_per_cluster;
    g.disk_sector_size = disk->sector_size != 0 ? disk->sector_size : 512;
    if (g.sector_size == 0 || g.sectors_per_cluster == 0)
        return false;
    g.cluster_size = g.sector_size * g.sectors_per_cluster;
    g.reserved = boot->reserved;
    g.fats = boot->fats;
    g.fat_length = boot->fat_length != 0 ? boot->fat_length : boot->fat32_length;
    const uint64_t total = fat_sectors(boot) != 0 ? fat_sectors(boot) : boot->total_sect;
    g.root_dir_sectors =
        ((uint64_t)get_dir_entries(boot) * 32 + g.disk_sector_size - 1) / g.disk_sector_size;
    g.data_start = g.reserved + (uint64_t)g.fats * g.fat_length + g.root_dir_sectors;
    const uint64_t count =
        total > g.data_start ? (total - g.data_start) / g.sectors_per_cluster : 0;
    g.cluster_count = count > 0x0FFFFFF0 ? 0x0FFFFFF0 : (uint32_t)count;
    g.root_cluster = boot->root_cluster;
    g.part_offset = partition->part_offset;
    if (partition->upart_type == UP_FAT12 || partition->upart_type == UP_FAT16 ||
        partition->upart_type == UP_FAT32)
        g.kind = partition->upart_type;
    else
        g.kind = g.cluster_count <= 4084 ? UP_FAT12 : g.cluster_count <= 65524 ? UP_FAT16 : UP_FAT32;
    return true;
}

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
    struct fat_dir_struct *ls = (struct fat_dir_struct *)MALLOC(sizeof(struct fat_dir_struct));
    ls->boot_sector = boot;
    ls->guess = candidate_check();
    ls->owners = nullptr;
    strcpy(dir_data->current_directory, "/");
    dir_data->current_inode = 0;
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

void dir_partition_fat_close(dir_data_t *dir_data) {
    struct fat_dir_struct *ls = (struct fat_dir_struct *)dir_data->private_dir_data;
    if (ls != nullptr) {
        free(ls->boot_sector);
        delete ls->owners;
        free(ls);
    }
    dir_data->private_dir_data = nullptr;
}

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
    if (in_volume(g, cluster) && next_in_table(disk, partition, g, cluster) == 0)
        log_warning("FAT: Directory entry is marked as free.\n");
    const uint32_t slots = g.cluster_size >= DIR_BUFFER_SIZE ? 1 : DIR_BUFFER_SIZE / g.cluster_size;
    std::vector<unsigned char> buffer((size_t)slots * g.cluster_size, 0);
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
        unsigned char *slot = buffer.data() + (size_t)collected * g.cluster_size;
        if (disk->pread(disk, slot, g.cluster_size, at) != (int)g.cluster_size) {
            log_error("FAT: Can't read directory cluster.\n");
            break;
        }
        if (collected == 0 && !is_root && !starts_like_subdirectory(slot, g.cluster_size))
            break;
        collected++;
        if (sequential) {
            cluster++;
            continue;
        }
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

namespace {

// What a file not written whole whose bytes after a cluster in use are its guess's says.
const char *const WRITTEN_AS_GUESS = "written as its guess past the clusters in use";
} // namespace

const char *const UNVERIFIED_BY_CHECK = "its whole-file check cannot verify a cluster of it";

namespace {

// One walk over a file's clusters (see walk_clusters).
class cluster_walk {
public:
    cluster_walk(disk_t *disk, const partition_t *partition, const cluster_space &space,
                 const uint32_t first_cluster, const uint64_t size, const char *read_error_format,
                 const walk_rules &rules)
        : disk_(disk), partition_(partition), space_(space), first_(first_cluster), size_(size),
          read_error_format_(read_error_format), rules_(rules) {}

    bool usable(const uint64_t n) const { return n >= 2 && n <= space_.last_cluster; }
    bool in_use(const uint32_t n) const {
        return space_.in_use != nullptr ? space_.in_use(disk_, partition_, space_.volume, n)
                                        : space_.entry(disk_, partition_, space_.volume, n) != 0;
    }
    // A free cluster of a deleted file that an entry made later names as its first: the
    // later file's (walk_rules.owners).
    bool taken_later(const uint32_t n) const {
        if (!rules_.deleted || rules_.owners == nullptr || !rules_.owners->taken_later(n, rules_.self))
            return false;
        log_info("The deleted file at cluster %u ends at cluster %u, the first cluster of an "
                 "entry made later.\n", first_, n);
        return true;
    }
    // Once the claims are decided, they end the in-order read (or the kept chain) and
    // judge the guess; the times judge only the guess of a file the index does not hold.
    bool decided() const { return rules_.owners != nullptr && rules_.owners->decided; }
    // The claims left the file's whole-file check to the bytes written of it.
    bool later() const {
        const claim_verdict *v = decided() ? rules_.verdict : nullptr;
        return v != nullptr && v->whole == claim_verdict::WHOLE_LATER && !v->failed;
    }
    // True when a deleted file's read ends before cluster n, done bytes in; why: the
    // reason (the verdict's where its limit ends the read, otherwise NOT_WHOLE_OWNED).
    bool ends_before(const uint32_t n, const uint64_t done, const bool guessing,
                     not_whole_reason &why) const {
        why = NOT_WHOLE_OWNED;
        if (!rules_.deleted)
            return false;
        if (!decided())
            return taken_later(n);
        // The claims took the guess's clusters too: every first cluster it meets was
        // decided with them, and the verdict's limit counts the guess's bytes where the
        // claim that set it lies past a cluster in use. The times judge only the guess of
        // a file the index does not hold.
        if (rules_.verdict != nullptr && done >= rules_.verdict->limit) {
            why = rules_.verdict->reason;
            return true;
        }
        return guessing && done >= judged_ && !indexed_ && taken_later(n);
    }

    // Reads the first length bytes at offset into data sector by sector, up to the first
    // sector that cannot be read; the bytes read.
    uint32_t readable_prefix(char *data, const uint32_t length, const uint64_t offset) const {
        const uint32_t ss = disk_->sector_size != 0 ? disk_->sector_size : 512;
        uint32_t done = 0;
        while (done < length) {
            const uint32_t step = length - done < ss ? length - done : ss;
            if (disk_->pread(disk_, data + done, step, offset + done) != (int)step)
                break;
            done += step;
        }
        return done;
    }

    // What one pass over the clusters gave.
    struct pass {
        int result = 0;          // as walk_clusters
        bool gap = false;        // ended at a cluster in use after the first one (in order)
        bool read_error = false; // a cluster could not be read (the pass ended before it)
        uint64_t emitted = 0;    // bytes given to sink
        walk_outcome why;        // result 1: why
    };
    // A cluster's bytes in a run read together.
    struct piece_of_run {
        uint32_t cluster;
        uint32_t bytes;
    };

    // Hands on length bytes of data, the pieces of clusters given, to sink; at: the
    // file's bytes before data. With text, a text's bytes are read as text as they go: a
    // cluster after the file's first that does not read as text ends the pass before it
    // (NOT_WHOLE_NOT_TEXT), and a first cluster that does not is another file's bytes,
    // written as read (the rest is then not judged). False when the pass ends here (p
    // tells why).
    bool hand_on(file_piece_sink sink, void *context, const char *data, uint32_t length,
                 const std::vector<piece_of_run> &pieces, const uint64_t at, pass &p,
                 const bool text) const {
        bool cut = false;
        if (text && reads_text_) {
            uint32_t offset = 0;
            for (const piece_of_run &c : pieces) {
                if (!reads_text_)
                    break;
                if (!text_.feed((const unsigned char *)data + offset, c.bytes)) {
                    if (at + offset == 0) {
                        log_info("The first cluster %u of the deleted text does not read as "
                                 "text: it holds another file's bytes.\n", first_);
                        foreign_text_ = true;
                        reads_text_ = false;
                    } else {
                        log_info("The deleted text at cluster %u stops reading as text at "
                                 "cluster %u, %llu bytes in.\n", first_, c.cluster,
                                 (unsigned long long)(at + offset));
                        length = offset;
                        cut = true;
                        break;
                    }
                }
                offset += c.bytes;
            }
        }
        if (length > 0) {
            if (!sink(context, data, length)) {
                p.result = -1;
                return false;
            }
            p.emitted += length;
        }
        if (cut) {
            p.result = 1;
            p.why.reason = NOT_WHOLE_NOT_TEXT;
            p.why.detail = nullptr;
            p.why.verdict = nullptr;
            return false;
        }
        return true;
    }

    // One pass from the first cluster. past_in_use: a deleted file read in order skips the
    // clusters in use and goes on with the next free ones (the guess). The first skip
    // bytes (whole clusters, given by an earlier pass) are neither read nor given again.
    // text: the pass goes to the copy's sink, and a text's clusters are read as text
    // (hand_on); a check's read of the guess judges nothing.
    pass run(file_piece_sink sink, void *context, const bool past_in_use, const uint64_t skip,
             const bool text = false) const {
        pass p;
        auto fail = [&p](const not_whole_reason reason, const char *detail = nullptr) {
            p.result = 1;
            p.why.reason = reason;
            p.why.detail = detail;
        };
        enum { TABLE, FREE, SEQUENTIAL, UNUSED, CHAIN } mode =
            rules_.deleted ? (rules_.chain ? CHAIN : UNUSED)
                           : (rules_.contiguous ? SEQUENTIAL : TABLE);
        // Clusters that follow each other on the disk are read and handed on together, up
        // to RUN bytes at a time; the walk decides its next cluster from the table alone.
        const uint64_t whole = (size_ + space_.cluster_size - 1) / space_.cluster_size *
                               (uint64_t)space_.cluster_size;
        std::vector<char> buffer((size_t)std::max<uint64_t>(space_.cluster_size,
                                                            std::min<uint64_t>(RUN, whole)));
        uint64_t run_at = 0;      // disk offset of the run's first byte
        uint32_t run_length = 0;  // its bytes
        std::vector<piece_of_run> run_pieces;
        // Reads and hands on the run; false when the pass ends (the sink refused it, a
        // text stopped reading as text, or a read failed).
        auto flush = [&]() {
            if (run_length == 0)
                return true;
            uint32_t length = run_length;
            bool unreadable = false;
            if (disk_->pread(disk_, buffer.data(), run_length, run_at) != (int)run_length) {
                // Cluster by cluster, up to the first that cannot be read: the file is given
                // as far as it could be read, to the last sector read in that cluster, and
                // nothing stands for the rest (no zeros that were never the disk's).
                uint32_t offset = 0;
                for (size_t i = 0; i < run_pieces.size(); i++) {
                    const piece_of_run c = run_pieces[i];
                    if (disk_->pread(disk_, buffer.data() + offset, c.bytes, run_at + offset) ==
                        (int)c.bytes) {
                        offset += c.bytes;
                        continue;
                    }
                    log_error(read_error_format_, c.cluster);
                    const uint32_t good = readable_prefix(buffer.data() + offset, c.bytes,
                                                          run_at + offset);
                    run_pieces.resize(i);
                    if (good > 0)
                        run_pieces.push_back({c.cluster, good});
                    length = offset + good;
                    unreadable = true;
                    break;
                }
            }
            run_length = 0;
            bool going = hand_on(sink, context, buffer.data(), length, run_pieces,
                                 skip + p.emitted, p, text);
            run_pieces.clear();
            if (going && unreadable) {
                p.read_error = true;
                fail(NOT_WHOLE_READ_ERROR);
                going = false;
            }
            return going;
        };
        // Every way out of the walk below hands on what it has read first.
        auto out = [&]() {
            flush();
            return p;
        };
        uint32_t cluster = first_;
        uint64_t done = 0;
        cluster_set seen;
        seen.mark(cluster);
        while (true) {
            const uint64_t remaining = size_ - done;
            const uint32_t piece =
                remaining < space_.cluster_size ? (uint32_t)remaining : space_.cluster_size;
            if (done >= skip) {
                const uint64_t at = space_.offset(space_.volume, cluster);
                // An image cut short: the bytes before its end are all there is, nothing
                // is made up for the rest.
                uint32_t readable = piece;
                if (disk_->disk_size != 0 && at + piece > disk_->disk_size)
                    readable = at >= disk_->disk_size ? 0 : (uint32_t)(disk_->disk_size - at);
                if (readable < piece) {
                    if (!flush())
                        return p;
                    log_error(read_error_format_, cluster);
                    uint32_t good = readable;
                    if (readable > 0 &&
                        disk_->pread(disk_, buffer.data(), readable, at) != (int)readable)
                        good = readable_prefix(buffer.data(), readable, at);
                    if (good > 0 && !hand_on(sink, context, buffer.data(), good,
                                             {{cluster, good}}, skip + p.emitted, p, text))
                        return p;
                    if (good < readable) {
                        p.read_error = true;
                        fail(NOT_WHOLE_READ_ERROR);
                    } else {
                        fail(NOT_WHOLE_OTHER, "the disk ends inside it");
                    }
                    return p;
                }
                if (run_length > 0 &&
                    (at != run_at + run_length || run_length + piece > buffer.size()))
                    if (!flush())
                        return p;
                if (run_length == 0)
                    run_at = at;
                run_length += piece;
                run_pieces.push_back({cluster, piece});
            }
            done += piece;
            if (done == size_)
                return out();
            uint64_t next = 0;
            if (mode == TABLE) {
                const uint32_t entry = space_.entry(disk_, partition_, space_.volume, cluster);
                if (usable(entry))
                    next = entry;
                else if (entry == 0 && cluster == first_)
                    mode = FREE;
                else
                    mode = SEQUENTIAL;
            } else if (mode == CHAIN) {
                // A kept chain that breaks off (an end, a cleared or bad entry) before the
                // size is reached leaves the rest unknown.
                next = space_.entry(disk_, partition_, space_.volume, cluster);
                if (!usable(next)) {
                    fail(NOT_WHOLE_OTHER, "its chain ends before its size");
                    return out();
                }
                if (in_use((uint32_t)next)) {
                    fail(NOT_WHOLE_IN_USE);
                    return out();
                }
            }
            if (mode == FREE) {
                // The last cluster of the volume is taken without looking at its entry.
                next = (uint64_t)cluster + 1;
                while (next < space_.last_cluster &&
                       space_.entry(disk_, partition_, space_.volume, (uint32_t)next) != 0)
                    next++;
            } else if (mode == SEQUENTIAL || mode == UNUSED) {
                next = (uint64_t)cluster + 1;
            }
            // What another file took ends a deleted file: the clusters after it are no more
            // likely to be this file's than any other's, unless the guess is asked for.
            if (mode == UNUSED) {
                if (past_in_use)
                    while (usable(next) && in_use((uint32_t)next))
                        next++;
                else if (usable(next) && in_use((uint32_t)next)) {
                    p.gap = true;
                    fail(NOT_WHOLE_IN_USE);
                    return out();
                }
            }
            if (!usable(next)) {
                fail(NOT_WHOLE_OTHER, "the volume ends inside it");
                return out();
            }
            not_whole_reason why = NOT_WHOLE_OWNED;
            if (ends_before((uint32_t)next, done, past_in_use, why)) {
                fail(why);
                p.why.verdict = rules_.verdict;
                return out();
            }
            // A chain that comes back to a cluster read already loops: nothing after that
            // point is known to be this file's, and the size (exFAT's is 64-bit) would keep
            // it going round. So no walk reads a cluster twice, nor more clusters than the
            // volume has.
            if (!seen.mark((uint32_t)next)) {
                log_error("The chain of the file at cluster %u comes back to cluster %u.\n",
                          first_, (uint32_t)next);
                fail(NOT_WHOLE_LOOP);
                return out();
            }
            cluster = (uint32_t)next;
        }
    }

    // The guess as a candidate for the check: every byte of the file, the clusters in use
    // skipped.
    static bool guess_source(void *source_context, file_piece_sink sink, void *sink_context) {
        const cluster_walk *w = (const cluster_walk *)source_context;
        const pass p = w->run(sink, sink_context, true, 0);
        return p.result == 0 && p.emitted == w->size_;
    }

    int walk(file_piece_sink sink, void *context) const {
        if (rules_.guess_only) {
            const pass p = run(sink, context, true, 0);
            why_ = p.why;
            return p.result == 0 && p.emitted != size_ ? 1 : p.result;
        }
        int result = walk_once(sink, context);
        if (result >= 0 && (foreign_start_ || foreign_text_)) {
            // What was read is written, but its first bytes are another file's.
            why_.reason = NOT_WHOLE_FOREIGN_START;
            why_.detail = nullptr;
            why_.verdict = nullptr;
            result = 1;
        } else if (result == 0 && rules_.verdict != nullptr && rules_.verdict->failed &&
                   decided()) {
            // Every byte was read, but a claim that content did not decide stands, or the
            // file's whole-file check refused it.
            why_.reason = rules_.verdict->reason;
            why_.verdict = rules_.verdict;
            result = 1;
        } else if (result == 0 && later()) {
            // Every byte was read; the check of the written bytes decides whether it counts.
            why_.check_written = true;
            why_.written_check = rules_.guess;
            why_.written_detail = guessed_ ? WRITTEN_AS_GUESS : nullptr;
        }
        if (result == 0 && rules_.deleted && !why_.check_written) {
            // Nothing stood against it: whether anything verified it whole.
            const claim_verdict *v = decided() ? rules_.verdict : nullptr;
            const bool vouched = verified_ || (v != nullptr && v->whole == claim_verdict::WHOLE_VOUCHED);
            const bool text = reads_text_ && text_.reads();
            if (!vouched && !text)
                why_.unchecked = evidence_ == EVIDENCE_WHOLE ? "its whole-file check was not run"
                                                            : "its kind has no whole-file check";
            // Its check vouched, but not for clusters it could not verify.
            if (v != nullptr && v->whole == claim_verdict::WHOLE_VOUCHED && !v->unverified.empty()) {
                why_.unchecked = UNVERIFIED_BY_CHECK;
                why_.unverified = v->unverified;
            }
        }
        why_.cluster_size = space_.cluster_size;
        // A file not written whole whose bytes after a cluster in use came from its guess
        // says so (the unvouched reason says it already).
        if (result == 1 && guessed_ && why_.detail == nullptr &&
            why_.reason != NOT_WHOLE_UNVOUCHED && why_.reason != NOT_WHOLE_OTHER)
            why_.detail = WRITTEN_AS_GUESS;
        return result;
    }

    int walk_once(file_piece_sink sink, void *context) const {
        if (size_ == 0)
            return 0;
        if (!usable(first_)) {
            why_.reason = NOT_WHOLE_OTHER;
            why_.detail = "its first cluster is outside the volume";
            return 1;
        }
        // A deleted file's first cluster in use belongs to another file now: its table
        // entry is that file's chain, and nothing of the deleted file is left to read.
        if (rules_.deleted && in_use(first_)) {
            why_.reason = NOT_WHOLE_IN_USE;
            return 1;
        }
        // Nor when its first cluster is shown to be another entry's, or when a file made
        // later began at it.
        not_whole_reason gone = NOT_WHOLE_OWNED;
        if (rules_.deleted && ends_before(first_, 0, false, gone)) {
            why_.reason = gone;
            why_.verdict = rules_.verdict;
            return 1;
        }
        const file_evidence evidence =
            rules_.deleted && rules_.start_name != nullptr ? evidence_of(rules_.start_name)
                                                           : EVIDENCE_NONE;
        reads_text_ = evidence == EVIDENCE_TEXT;
        evidence_ = evidence;
        foreign_start_ = rules_.deleted && rules_.start_name != nullptr && foreign_start();
        indexed_ = decided() && rules_.owners->find(rules_.self) != UINT32_MAX;
        const pass first = run(sink, context, false, 0, true);
        why_ = first.why;
        // A file stored contiguous lay in one row: a cluster in use inside it was taken
        // after its deletion, and skipping it could only shift the file's bytes. A file
        // whose first cluster holds another file's bytes is written as read. Without a
        // check installed no guess is wanted.
        if (!first.gap || first.read_error || rules_.guess.check == nullptr ||
            rules_.contiguous || foreign_start_ || foreign_text_)
            return first.result;
        // The bytes before the gap stay as they were given, and the guess goes on after
        // them to the file's size: a file whose guess nothing vouches for is written as its
        // guess reads too (no byte of it is lost, and its copy holds at least what the
        // read up to the gap gave), counted as failed. Only a guess that the file's kind
        // accepts whole at exactly its size counts as written.
        judged_ = first.emitted;
        const claim_verdict *v = decided() ? rules_.verdict : nullptr;
        bool vouched = false;
        not_whole_reason unvouched = NOT_WHOLE_UNVOUCHED;
        if (v != nullptr && v->failed) {
            // Counted as failed whatever a check says (a claim stands, or the check refused
            // the file): the verdict tells why, and nothing is asked.
        } else if (v != nullptr && v->whole == claim_verdict::WHOLE_VOUCHED && v->guessed) {
            vouched = true; // the claims asked the check for this very guess
        } else if (later()) {
            vouched = true; // walk() leaves it to the check of the written guess
        } else if (v != nullptr && v->whole == claim_verdict::WHOLE_REFUSED) {
            unvouched = NOT_WHOLE_NOT_ITS_KIND;
        } else if (evidence == EVIDENCE_TEXT) {
            // No whole-file check reads a text: its guess is read as text, unvouched.
        } else {
            vouched = rules_.guess.check(rules_.guess.context, size_, guess_source, (void *)this);
            log_info("The guess past the clusters in use of the deleted file at cluster %u is "
                     "%s.\n", first_, vouched ? "accepted" : "refused");
            // Refused by the check of the file's own kind, or by checks that do not know
            // its kind.
            if (!vouched && evidence == EVIDENCE_WHOLE)
                unvouched = NOT_WHOLE_NOT_ITS_KIND;
        }
        guessed_ = true;
        verified_ = vouched && !later();
        const pass rest = run(sink, context, true, first.emitted, true);
        if (rest.result < 0)
            return -1;
        if (rest.result == 1) {
            why_ = rest.why;
            return 1;
        }
        if (first.emitted + rest.emitted != size_) {
            why_.reason = NOT_WHOLE_OTHER;
            why_.detail = "not all of it could be read";
            return 1;
        }
        if (vouched || (v != nullptr && v->failed))
            return 0; // walk() counts a failed verdict
        why_.reason = unvouched;
        why_.detail = nullptr;
        why_.verdict = nullptr;
        return 1;
    }

    const walk_outcome &why() const { return why_; }

private:
    // True when the first cluster does not begin as every file of the name's format does.
    bool foreign_start() const {
        const signed char seen = seen_start();
        if (seen >= 0) {
            if (seen == 1)
                log_info("The deleted file at cluster %u does not begin as its name's format does.\n",
                         first_);
            return seen == 1;
        }
        unsigned char head[512];
        const uint32_t length =
            space_.cluster_size < sizeof(head) ? space_.cluster_size : (uint32_t)sizeof(head);
        if (size_ < START_SIGNATURE_MIN || !start_signature_known(rules_.start_name) ||
            disk_->pread(disk_, head, length, space_.offset(space_.volume, first_)) != (int)length)
            return false;
        if (start_signature_of(rules_.start_name, head, length, size_) != START_ABSENT)
            return false;
        log_info("The deleted file at cluster %u does not begin as its name's format does.\n",
                 first_);
        return true;
    }

    // What the claims' pass saw of the first cluster (first_cluster_index.foreign_starts).
    signed char seen_start() const {
        if (!decided())
            return -1;
        const uint32_t entry = rules_.owners->find(rules_.self);
        return entry < rules_.owners->foreign_starts.size() ? rules_.owners->foreign_starts[entry] : -1;
    }

    disk_t *disk_;
    const partition_t *partition_;
    const cluster_space &space_;
    const uint32_t first_;
    const uint64_t size_;
    const char *read_error_format_;
    const walk_rules &rules_;
    mutable uint64_t judged_ = 0;   // bytes of the in-order read that the claims judged
    mutable bool foreign_start_ = false; // the first cluster begins as another kind of file
    mutable bool indexed_ = false;       // the claims judged this file's read and guess
    mutable bool guessed_ = false;       // the bytes after the gap are the guess's
    mutable bool verified_ = false;      // a check vouched for the guess
    mutable file_evidence evidence_ = EVIDENCE_NONE; // the evidence of the name's kind
    // A text (EVIDENCE_TEXT): its clusters are read as text as they go to the sink, while
    // reads_text_; foreign_text_: its first cluster did not read as text.
    mutable text_reader text_;
    mutable bool reads_text_ = false;
    mutable bool foreign_text_ = false;
    static const uint32_t RUN = 256 * 1024; // the most read and handed on at a time
    mutable walk_outcome why_;
};

} // namespace

int walk_clusters(disk_t *disk, const partition_t *partition, const cluster_space &space,
                  const uint32_t first_cluster, const uint64_t size, file_piece_sink sink,
                  void *context, const char *read_error_format, const walk_rules &rules) {
    const cluster_walk w(disk, partition, space, first_cluster, size, read_error_format, rules);
    const int result = w.walk(sink, context);
    if (rules.outcome != nullptr) {
        *rules.outcome = w.why();
        if (result < 0) {
            rules.outcome->reason = NOT_WHOLE_TARGET_FULL;
            rules.outcome->detail = nullptr;
        }
    }
    return result;
}

namespace {

uint64_t fat_space_offset(const void *volume, const uint32_t n) {
    return fat_cluster_offset(*(const fat_geometry *)volume, n);
}

uint32_t fat_space_entry(disk_t *disk, const partition_t *partition, const void *volume,
                         const uint32_t n) {
    return next_in_table(disk, partition, *(const fat_geometry *)volume, n);
}

} // namespace

namespace {

// Past the index's bounds, any deleted file's read may meet an entry it could not hold: as
// a claim that nothing decides, it is written as read and counts as failed.
const claim_verdict UNINDEXED_VERDICT = {UINT64_MAX, true, NOT_WHOLE_UNINDEXED, UINT32_MAX, 1};

} // namespace

void claim_rules(walk_rules &rules, const first_cluster_index *owners, const file_info_t *file) {
    rules.owners = owners;
    rules.self = cluster_owner_of(file);
    rules.verdict = nullptr;
    rules.start_name = (file->status & FILE_STATUS_DELETED) != 0 ? file->name : nullptr;
    if (owners == nullptr || !owners->decided || (file->status & FILE_STATUS_DELETED) == 0)
        return;
    rules.verdict = owners->verdict_of(rules.self);
    if (!owners->complete && (rules.verdict == nullptr || !rules.verdict->failed))
        rules.verdict = &UNINDEXED_VERDICT;
}

int fat_walk_file(disk_t *disk, const partition_t *partition, const fat_geometry &g,
                  const uint32_t first_cluster, const uint32_t size, file_piece_sink sink,
                  void *context, const bool deleted, const candidate_check &guess,
                  const first_cluster_index *owners, const file_info_t *file,
                  walk_outcome *outcome) {
    const cluster_space space = fat_cluster_space(g);
    walk_rules rules;
    rules.deleted = deleted;
    rules.guess = guess;
    rules.outcome = outcome;
    if (file != nullptr)
        claim_rules(rules, owners, file);
    return walk_clusters(disk, partition, space, first_cluster, size, sink, context,
                         "fat_copy: Can't read cluster %u.\n", rules);
}

cluster_space fat_cluster_space(const fat_geometry &g) {
    return {g.cluster_size, g.cluster_count + 1, &g, fat_space_offset, fat_space_entry, nullptr};
}

namespace {

// A FAT folder's first cluster begins with its "." entry, which names that cluster.
bool fat_reads_as_folder(const claim_volume &v, const uint32_t n) {
    const fat_geometry &g = *(const fat_geometry *)v.reader;
    if (g.cluster_size < 64)
        return false;
    std::vector<unsigned char> head(g.sector_size >= 64 ? g.sector_size : 64);
    if (v.disk->pread(v.disk, head.data(), (unsigned int)head.size(), fat_cluster_offset(g, n)) !=
        (int)head.size())
        return false;
    const struct msdos_dir_entry *dot = (const struct msdos_dir_entry *)head.data();
    if (memcmp(head.data(), ".          ", 11) != 0 || (dot->attr & ATTR_DIR) == 0 ||
        !starts_like_subdirectory(head.data(), g.cluster_size))
        return false;
    const uint32_t named = g.kind == UP_FAT32 ? fat_get_cluster_from_entry(dot) & 0x0FFFFFFF
                                              : dot->start;
    return named == n;
}

} // namespace

bool fat_decide_claims(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                       first_cluster_index &index, bool (*stop)()) {
    const struct fat_dir_struct *ls = (const struct fat_dir_struct *)dir_data->private_dir_data;
    fat_geometry g;
    if (ls == nullptr || !fat_geometry_of(disk, partition, ls->boot_sector, g))
        return true;
    claim_volume v;
    v.disk = disk;
    v.partition = partition;
    v.space = fat_cluster_space(g);
    v.reads_as_folder = fat_reads_as_folder;
    v.reader = &g;
    v.check = ls->guess;
    v.stop = stop;
    return decide_claims(index, v);
}

void fat_dir_set_candidate_check(dir_data_t *dir_data, const candidate_check &check) {
    struct fat_dir_struct *ls = (struct fat_dir_struct *)dir_data->private_dir_data;
    if (ls != nullptr)
        ls->guess = check;
}

void fat_dir_set_first_cluster_index(dir_data_t *dir_data, first_cluster_index *index) {
    struct fat_dir_struct *ls = (struct fat_dir_struct *)dir_data->private_dir_data;
    if (ls == nullptr) {
        delete index;
        return;
    }
    delete ls->owners;
    ls->owners = index;
}

bool write_to_stream(void *context, const char *data, const uint32_t length) {
    stream_sink *s = (stream_sink *)context;
    if (fwrite(data, 1, length, s->stream) != length) {
        log_error(s->error_format, strerror(errno));
        return false;
    }
    return true;
}

namespace {

bool open_local_file(local_file_sink &s) {
    if (s.stream != nullptr)
        return true;
    if (s.local != nullptr)
        return false; // tried already
    s.stream = fopen_local(&s.local, s.dir_data->local_dir, s.dir_data->current_directory);
    if (s.stream == nullptr) {
        log_critical("Can't create file %s: %s\n", s.local,
                     *local_refusal() != '\0' ? local_refusal() : strerror(errno));
        return false;
    }
    return true;
}

} // namespace

bool write_to_local_file(void *context, const char *data, const uint32_t length) {
    local_file_sink *s = (local_file_sink *)context;
    if (!open_local_file(*s))
        return false;
    if (fwrite(data, 1, length, s->stream) != length) {
        log_error(s->error_format, strerror(errno));
        return false;
    }
    s->written += length;
    return true;
}

std::string local_to_utf8(const char *local) {
    std::string out;
    if (local == nullptr)
        return out;
    if (!iconv_text("UTF-8", "GB18030", local, strlen(local), out))
        out = local;
    return out;
}

void report_not_whole_copy(const std::string &path, const uint64_t written, const uint64_t size,
                           const walk_outcome *why, const first_cluster_index *index) {
    not_whole_reason reason = why != nullptr ? why->reason : NOT_WHOLE_OTHER;
    const char *detail = why != nullptr ? why->detail : nullptr;
    std::string other;
    if (why != nullptr && why->verdict != nullptr && index != nullptr &&
        why->verdict->other != UINT32_MAX)
        other = index->path_of(why->verdict->other);
    const bool names_other = reason == NOT_WHOLE_OWNED || reason == NOT_WHOLE_UNDECIDED ||
                             reason == NOT_WHOLE_UNVERIFIED_OWNED || reason == NOT_WHOLE_UNVERIFIED_UNDECIDED;
    if (names_other && other.empty())
        other = "an entry of the volume";
    if (reason == NOT_WHOLE_OTHER && detail == nullptr)
        detail = "not all of it could be read";
    report_not_whole(path.c_str(), written, size, reason, names_other ? other.c_str() : nullptr, detail);
}

namespace {

// The checks that this thread's copies hand their written files to (fat_copy_check_later).
thread_local written_checks *later_checks = nullptr;

} // namespace

void fat_copy_check_later(written_checks *checks) { later_checks = checks; }

int finish_local_file(local_file_sink &sink, const file_info_t *file, const uint64_t size,
                      int walk, const walk_outcome *why, const first_cluster_index *index) {
    walk_outcome outcome = why != nullptr ? *why : walk_outcome();
    if (walk < 0) {
        outcome.reason = NOT_WHOLE_TARGET_FULL;
        outcome.detail = nullptr;
    }
    if (size == 0 && walk == 0 && !open_local_file(sink)) {
        walk = -1;
        outcome.reason = NOT_WHOLE_TARGET_FULL;
        outcome.detail = nullptr;
    }
    // A file that could not be made at all under the target was not refused by a full one.
    if (walk < 0 && sink.stream == nullptr && sink.local != nullptr && sink.written == 0) {
        outcome.reason = NOT_WHOLE_OTHER;
        outcome.detail = *local_refusal() != '\0' ? local_refusal()
                                                   : "it could not be created under the target";
    }
    bool removed = sink.local == nullptr;
    if (sink.stream != nullptr) {
        bool empty = false;
        uint64_t held = sink.written;
        if (fclose_local(sink.stream, &empty, &held) != 0 && walk == 0) {
            walk = -1;
            outcome.reason = NOT_WHOLE_TARGET_FULL;
            outcome.detail = nullptr;
        }
        // A full target: what the file holds, whatever the writes before took.
        if (walk < 0)
            sink.written = held;
        sink.stream = nullptr;
        // A file of which not a byte reached the target (its first write failed: the
        // target is full) holds nothing of the original: it is removed, not left empty.
        if (walk != 0 && size > 0 && empty) {
            if (unlink_local(sink.dir_data->local_dir, sink.local) != 0)
                log_error("Can't remove the empty file %s: %s\n", sink.local, strerror(errno));
            removed = true;
        } else {
            set_date_local(sink.dir_data->local_dir, sink.local, file->mv_atime, file->mv_mtime);
        }
    } else {
        removed = true;
    }
    // A deleted file whose own structure ends before its size, or whose own clock says it
    // was made after its entry, holds another file of its kind.
    std::string against;
    if (walk == 0 && !removed && size > 0 && (file->status & FILE_STATUS_DELETED) != 0 &&
        written_file_refuted(file->name, sink.dir_data->local_dir, sink.local, size, file->mv_mtime,
                             &outcome.reason, &against)) {
        walk = 1;
        outcome.detail = against.c_str();
        outcome.verdict = nullptr;
    }
    // Every byte was written: what was written is asked whether it is one whole file of
    // its kind, now or by the checks installed for later.
    if (walk == 0 && outcome.check_written && !removed && size > 0) {
        const std::string root = sink.dir_data->local_dir != nullptr ? sink.dir_data->local_dir : "";
        if (later_checks != nullptr) {
            later_checks->ask(root, sink.local, sink.written, local_to_utf8(sink.local), size,
                              outcome.written_detail, outcome.cluster_size);
            free(sink.local);
            sink.local = nullptr;
            return 1;
        }
        byte_ranges unverified;
        if (!check_written_file(outcome.written_check, root, sink.local, sink.written, size, &unverified)) {
            walk = 1;
            outcome.reason = NOT_WHOLE_NOT_ITS_KIND;
            outcome.detail = outcome.written_detail;
            outcome.verdict = nullptr;
        } else {
            outcome.unverified = holding_whole_clusters(unverified, outcome.cluster_size, size);
            if (!outcome.unverified.empty())
                outcome.unchecked = UNVERIFIED_BY_CHECK;
        }
    }
    // One line for each file not written whole: its path under the target, or on the
    // volume when nothing of it was written.
    if (walk != 0) {
        std::string path;
        if (!removed) {
            path = local_to_utf8(sink.local);
        } else {
            const uint32_t entry = index != nullptr ? index->find(cluster_owner_of(file)) : UINT32_MAX;
            path = entry != UINT32_MAX ? index->path_of(entry)
                                       : local_to_utf8(sink.dir_data->current_directory);
        }
        report_not_whole_copy(path, removed ? 0 : sink.written, size, &outcome, index);
    } else if (outcome.unchecked != nullptr && !removed) {
        report_not_checked(local_to_utf8(sink.local).c_str(), size, outcome.unchecked, &outcome.unverified);
    }
    free(sink.local);
    sink.local = nullptr;
    // A file that could not be read or written whole counts as failed; what was written of
    // it stays.
    return walk == 0 ? 0 : -1;
}

int fat_copy(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
             const file_info_t *file) {
    const struct fat_dir_struct *ls = (const struct fat_dir_struct *)dir_data->private_dir_data;
    fat_geometry g;
    const uint32_t size = (uint32_t)file->st_size;
    local_file_sink sink = {dir_data, "fat_copy: failed to write data %s\n", nullptr, nullptr};
    walk_outcome why;
    int result = 1;
    if (fat_geometry_of(disk, partition, ls->boot_sector, g)) {
        log_trace("fat_copy dst=%s%s first_cluster=%u (%llu) size=%lu\n",
                  dir_data->local_dir != nullptr ? dir_data->local_dir : "",
                  dir_data->current_directory, file->st_ino,
                  (unsigned long long)(file->st_ino >= 2 ? (fat_cluster_offset(g, file->st_ino) - g.part_offset) / g.sector_size : 0),
                  (unsigned long)size);
        result = fat_walk_file(disk, partition, g, file->st_ino, size, write_to_local_file, &sink,
                               (file->status & FILE_STATUS_DELETED) != 0, ls->guess, ls->owners,
                               file, &why);
    } else if (size == 0) {
        result = 0;
    } else {
        why.detail = "the volume's geometry cannot be read";
    }
    return finish_local_file(sink, file, size, result, &why, ls->owners);
}

// ---------------------------------------------------------------------------------------
// The FAT recogniser's look at the root directory
// ---------------------------------------------------------------------------------------
namespace {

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

const bool root_hook_installed = (fat_root_has_entry = root_has_entry, true);

} // namespace

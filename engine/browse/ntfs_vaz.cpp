// ntfs_vaz.cpp - the NTFS deleted-file scan, the path rebuild and the undelete of one
// entry into files or into memory.
#include "browse/ntfs_vaz.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "browse/ntfs_claims.h"
#include "browse/ntfs_dir.h"
#include "browse/ntfs_utl.h"
#include "evidence/start_signature.h"
#include "browse/written_refuted.h"
#include "browse/velto_hashmap.h"
#include "browse/velto_ntfs_undelete.h"
#include "browse/written_checks.h"
#include "core/intrf.h"
#include "core/list_sort.h"
#include "core/log.h"
#include "core/not_whole.h"
#include "core/setdate.h"
#include "core/velto_session.h"
#include "disk/log_part.h"
#include "winapi.h"

namespace {

// The parent map of the running scan.
map_t mymap = nullptr;

// The longest rebuilt path kept in an entry's name.
const size_t PATH_ROOM = 255;
// Directories followed upwards from one entry before its path counts as lost.
const size_t MAX_HOPS = 1024;

// Slack after a record copy, so that a walk that stops exactly at the record's end
// still reads inside the buffer.
const size_t RECORD_SLACK = 64;

// ---------------------------------------------------------------------------------------
// Bounds of a record copy
// ---------------------------------------------------------------------------------------

// The usable end of a record copy: bytes_in_use when the header is sound.
uint32_t record_limit(const MFT_RECORD *m, uint32_t record_size) {
    const uint32_t in_use = le32_to_cpu(m->bytes_in_use);
    return in_use < record_size ? in_use : record_size;
}

// A sound record header: "FILE", attributes starting inside the used bytes.
bool record_sound(MFT_RECORD *m, uint32_t record_size) {
    if (m->magic != magic_FILE)
        return false;
    const uint32_t limit = record_limit(m, record_size);
    const uint16_t attrs = le16_to_cpu(m->attrs_offset);
    if (attrs < 0x30 || attrs % 8 != 0 || static_cast<uint32_t>(attrs) + 16 > limit)
        return false;
    // libntfs-3g's attribute walk stops at bytes_allocated: make it the copy's size.
    m->bytes_allocated = cpu_to_le32(record_size);
    return true;
}

// One attribute record lies wholly inside the used bytes, with its name and its value
// (or run list) inside the attribute.
bool attr_sound(const MFT_RECORD *m, uint32_t record_size, const ATTR_RECORD *a) {
    const char *base = reinterpret_cast<const char *>(m);
    const char *at = reinterpret_cast<const char *>(a);
    if (at < base)
        return false;
    const uint64_t start = static_cast<uint64_t>(at - base);
    const uint64_t limit = record_limit(m, record_size);
    if (start + 24 > limit)
        return false;
    const uint32_t length = le32_to_cpu(a->length);
    if (length < 24 || start + length > limit)
        return false;
    if (a->name_length != 0 &&
        static_cast<uint64_t>(le16_to_cpu(a->name_offset)) + 2u * a->name_length > length)
        return false;
    if (a->non_resident == 0) {
        return static_cast<uint64_t>(le16_to_cpu(a->value_offset)) +
                   le32_to_cpu(a->value_length) <=
               length;
    }
    return length >= 64 && le16_to_cpu(a->mapping_pairs_offset) < length;
}

// A folder's record says so in its header, also when its index lies in an extension
// record that an attribute list names.
bool is_directory(const MFT_RECORD *m) {
    return (m->flags & MFT_RECORD_IS_DIRECTORY) != 0;
}

const char *value_of(const ATTR_RECORD *a) {
    return reinterpret_cast<const char *>(a) + le16_to_cpu(a->value_offset);
}

// Makes the attribute list of a record copy safe to search. libntfs-3g's lookup over a
// record without an inode trusts the attributes it steps over (a name running past its
// attribute makes it log through the missing inode). An attribute whose name or value
// lies outside it is dropped from the copy, the attributes after it moving up; one that
// does not lie inside the used bytes ends the list, since nothing after it can be found.
void drop_broken_attributes(MFT_RECORD *m, uint32_t record_size, long long record) {
    char *base = reinterpret_cast<char *>(m);
    uint32_t limit = record_limit(m, record_size);
    uint32_t at = le16_to_cpu(m->attrs_offset);
    while (at + 24 <= limit) {
        const ATTR_RECORD *a = reinterpret_cast<const ATTR_RECORD *>(base + at);
        if (a->type == AT_END)
            return;
        const uint32_t length = le32_to_cpu(a->length);
        if (length < 24 || length > limit - at)
            break;
        if (attr_sound(m, record_size, a)) {
            at += length;
            continue;
        }
        log_debug("Dropped a damaged attribute 0x%x of MFT record %lld.\n",
                  static_cast<unsigned>(le32_to_cpu(a->type)), record);
        memmove(base + at, base + at + length, limit - at - length);
        limit -= length;
        m->bytes_in_use = cpu_to_le32(limit);
    }
    // The list ends here (the copy has slack for the marker past its last byte).
    const uint32_t end = cpu_to_le32(static_cast<uint32_t>(AT_END));
    memcpy(base + at, &end, sizeof(end));
}

// On-disk fields read as the plain integers they are: libntfs-3g declares some of them
// as enumerations, which a crafted record's bytes need not match.
uint8_t byte_at(const void *base, size_t offset) {
    return static_cast<const uint8_t *>(base)[offset];
}

uint32_t le32_at(const void *base, size_t offset) {
    uint32_t value;
    memcpy(&value, static_cast<const char *>(base) + offset, sizeof(value));
    return le32_to_cpu(value);
}

// ---------------------------------------------------------------------------------------
// Scan records
// ---------------------------------------------------------------------------------------

ufile *new_ufile(long long record, uint32_t record_size) {
    ufile *file = static_cast<ufile *>(MALLOC(sizeof(ufile)));
    file->inode = static_cast<uint64_t>(record);
    INIT_MV_LIST_HEAD(&file->name);
    INIT_MV_LIST_HEAD(&file->data);
    file->mft = static_cast<MFT_RECORD *>(MALLOC(record_size + RECORD_SLACK));
    return file;
}

enum record_read { RECORD_OK, RECORD_UNREADABLE, RECORD_UNSOUND };

// Reads record number `record` of $MFT with fixups into mft. A record never used (or
// not a record at all) is RECORD_UNSOUND.
record_read read_mft_record(ntfs_volume *vol, long long record, MFT_RECORD *mft) {
    if (vol->mft_na == nullptr || record < 0)
        return RECORD_UNREADABLE;
    const s64 count = vol->mft_na->initialized_size >> vol->mft_record_size_bits;
    if (record >= count)
        return RECORD_UNREADABLE;
    if (ntfs_attr_mst_pread(vol->mft_na, record << vol->mft_record_size_bits, 1,
                            vol->mft_record_size, mft) <= 0)
        return RECORD_UNREADABLE;
    if (!record_sound(mft, vol->mft_record_size))
        return RECORD_UNSOUND;
    drop_broken_attributes(mft, vol->mft_record_size, record);
    return RECORD_OK;
}

// Puts a directory into the parent map under its long name (name) and that name's parent.
void put_directory(long long record, const ufile *file, const filename *name) {
    if (mymap == nullptr || static_cast<int32_t>(record) <= 0)
        return;
    data_struct_t *value = static_cast<data_struct_t *>(MALLOC(sizeof(data_struct_t)));
    value->key = static_cast<int32_t>(record);
    value->parent_mref = static_cast<int32_t>(name->parent_mref & 0xFFFFFFFFu);
    value->parent_sequence = MSEQNO(name->parent_mref);
    value->sequence = le16_to_cpu(file->mft->sequence_number);
    value->in_use = (file->mft->flags & MFT_RECORD_IN_USE) != 0 ? 1 : 0;
    if (name->name != nullptr)
        snprintf(value->number, sizeof(value->number), "%s", name->name);
    else
        snprintf(value->number, sizeof(value->number), "inode_%llu",
                 static_cast<unsigned long long>(file->inode));
    any_t old = nullptr;
    if (velto_hashmap_get(mymap, static_cast<uint32_t>(record), &old) == MAP_OK)
        free(old);
    const int status = velto_hashmap_put(mymap, static_cast<uint32_t>(record), value);
    if (status != MAP_OK) {
        log_info("error is %d,value->number is %s,value->key_string is %d\n", status,
                 value->number, value->key);
        free(value);
    }
}

int get_filenames(ufile *file, ntfs_volume *vol, bool fill_map) {
    if (fill_map && mymap == nullptr) {
        mymap = velto_hashmap_new();
        if (mymap == nullptr) {
            log_info("velto_hashmap_new is failure\n");
            log_flush();
        }
    }
    ntfs_attr_search_ctx *ctx = ntfs_attr_get_search_ctx(nullptr, file->mft);
    if (ctx == nullptr)
        return -1;
    int count = 0;
    int space = 4;
    filename *last = nullptr;
    filename *pref = nullptr; // the long name where the record has one beside its DOS name
    ATTR_RECORD *rec;
    while ((rec = find_attribute(AT_FILE_NAME, ctx)) != nullptr) {
        if (!attr_sound(file->mft, vol->mft_record_size, rec) || rec->non_resident != 0)
            continue;
        const uint32_t value_length = le32_to_cpu(rec->value_length);
        if (value_length < sizeof(FILE_NAME_ATTR))
            continue;
        const FILE_NAME_ATTR *attr = reinterpret_cast<const FILE_NAME_ATTR *>(value_of(rec));
        if (sizeof(FILE_NAME_ATTR) + 2u * attr->file_name_length > value_length)
            continue;
        filename *name = static_cast<filename *>(calloc(1, sizeof(filename)));
        if (name == nullptr) {
            log_error("ERROR: Couldn't allocate memory in get_filenames().\n");
            ntfs_attr_put_search_ctx(ctx);
            return -1;
        }
        name->uname = reinterpret_cast<const ntfschar *>(reinterpret_cast<const char *>(attr) +
                                                         offsetof(FILE_NAME_ATTR, file_name));
        name->uname_len = attr->file_name_length;
        name->size_alloc = static_cast<uint64_t>(sle64_to_cpu(attr->allocated_size));
        name->size_data = static_cast<uint64_t>(sle64_to_cpu(attr->data_size));
        name->flags = le32_at(attr, offsetof(FILE_NAME_ATTR, file_attributes));
        name->date_c = mv_ntfs2utc(sle64_to_cpu(attr->creation_time));
        name->date_a = mv_ntfs2utc(sle64_to_cpu(attr->last_data_change_time));
        name->date_m = mv_ntfs2utc(sle64_to_cpu(attr->last_mft_change_time));
        name->date_r = mv_ntfs2utc(sle64_to_cpu(attr->last_access_time));
        file->written = std::max(file->written, std::max(name->date_a, name->date_m));
        if (ntfs_ucstombs(name->uname, name->uname_len, &name->name, 0) < 0) {
            log_error("ERROR: Couldn't translate filename to current locale.\n");
            name->name = nullptr;
        }
        name->name_space = byte_at(attr, offsetof(FILE_NAME_ATTR, file_name_type));
        name->parent_mref = le64_to_cpu(attr->parent_directory);
        if (name->name_space < space) {
            file->pref_name = name->name;
            pref = name;
            space = name->name_space;
        }
        file->parent_mref = name->parent_mref;
        if (name->size_alloc > file->max_size)
            file->max_size = name->size_alloc;
        if (name->size_data > file->max_size)
            file->max_size = name->size_data;
        mv_list_add_tail(&name->list, &file->name);
        last = name;
        count++;
    }
    ntfs_attr_put_search_ctx(ctx);
    // The listed name and the folder it is placed in belong to the same name: the DOS
    // name that Windows keeps beside a long one is never the record's name.
    if (pref != nullptr)
        file->parent_mref = pref->parent_mref;
    if (fill_map && file->directory && last != nullptr)
        put_directory(static_cast<long long>(file->inode), file, pref != nullptr ? pref : last);
    log_debug("File has %d names.\n", count);
    return count;
}

int get_data(ufile *file, ntfs_volume *vol) {
    ntfs_attr_search_ctx *ctx = ntfs_attr_get_search_ctx(nullptr, file->mft);
    if (ctx == nullptr)
        return -1;
    int count = 0;
    ATTR_RECORD *rec;
    while ((rec = find_attribute(AT_DATA, ctx)) != nullptr) {
        if (!attr_sound(file->mft, vol->mft_record_size, rec))
            continue;
        data *d = static_cast<data *>(calloc(1, sizeof(data)));
        if (d == nullptr) {
            log_error("ERROR: Couldn't allocate memory in get_data().\n");
            ntfs_attr_put_search_ctx(ctx);
            return -1;
        }
        d->resident = rec->non_resident == 0;
        d->compressed = (le16_to_cpu(rec->flags) & 0x0001) != 0;
        d->encrypted = (le16_to_cpu(rec->flags) & 0x4000) != 0;
        if (rec->name_length != 0) {
            d->uname = reinterpret_cast<const ntfschar *>(reinterpret_cast<const char *>(rec) +
                                                          le16_to_cpu(rec->name_offset));
            d->uname_len = rec->name_length;
            if (ntfs_ucstombs(d->uname, d->uname_len, &d->name, 0) < 0) {
                log_error("ERROR: Cannot translate name into current locale.\n");
                d->name = nullptr;
            }
        }
        if (d->resident) {
            d->size_data = le32_to_cpu(rec->value_length);
            d->data = value_of(rec);
        } else {
            d->size_alloc = static_cast<uint64_t>(sle64_to_cpu(rec->allocated_size));
            d->size_data = static_cast<uint64_t>(sle64_to_cpu(rec->data_size));
            d->size_init = static_cast<uint64_t>(sle64_to_cpu(rec->initialized_size));
            d->size_vcn = static_cast<uint64_t>(sle64_to_cpu(rec->highest_vcn)) + 1;
            d->runlist = ntfs_mapping_pairs_decompress(vol, rec, nullptr);
            if (d->runlist == nullptr)
                log_debug("Couldn't decompress the data runs.\n");
        }
        if (d->size_data > file->max_size)
            file->max_size = d->size_data;
        if (d->size_init > file->max_size)
            file->max_size = d->size_init;
        mv_list_add_tail(&d->list, &file->data);
        count++;
    }
    ntfs_attr_put_search_ctx(ctx);
    log_debug("File has %d data streams.\n", count);
    return count;
}

ufile *read_record_common(ntfs_volume *vol, long long record, bool fill_map) {
    if (vol == nullptr)
        return nullptr;
    ufile *file = new_ufile(record, vol->mft_record_size);
    const record_read status = read_mft_record(vol, record, file->mft);
    if (status != RECORD_OK) {
        if (status == RECORD_UNREADABLE)
            log_error("ERROR: Couldn't read MFT Record %llu.\n",
                      static_cast<unsigned long long>(record));
        free_file(file);
        return nullptr;
    }
    const uint32_t size = vol->mft_record_size;
    ATTR_RECORD *si = find_first_attribute(AT_STANDARD_INFORMATION, file->mft);
    ATTR_RECORD *al = find_first_attribute(AT_ATTRIBUTE_LIST, file->mft);
    ATTR_RECORD *ir = find_first_attribute(AT_INDEX_ROOT, file->mft);
    if (si != nullptr && !attr_sound(file->mft, size, si))
        si = nullptr;
    log_debug("Attributes present: %s %s %s.\n", si ? "0x10" : "", al ? "0x20" : "",
              ir ? "0x90" : "");
    if (si != nullptr && si->non_resident == 0 && le32_to_cpu(si->value_length) >= 0x10) {
        const STANDARD_INFORMATION *info =
            reinterpret_cast<const STANDARD_INFORMATION *>(value_of(si));
        file->date = mv_ntfs2utc(sle64_to_cpu(info->last_data_change_time));
        file->written = std::max(file->date, (int32_t)mv_ntfs2utc(sle64_to_cpu(info->last_mft_change_time)));
    }
    file->attr_list = (al != nullptr || si == nullptr) ? 1 : 0;
    file->directory = ir != nullptr || is_directory(file->mft) ? 1 : 0;
    if (get_filenames(file, vol, fill_map) < 0)
        log_error("ERROR: Couldn't get filenames.\n");
    if (get_data(file, vol) < 0)
        log_error("ERROR: Couldn't get data streams.\n");
    return file;
}

// ---------------------------------------------------------------------------------------
// Path rebuild
// ---------------------------------------------------------------------------------------

// Cuts text to at most room bytes at a UTF-8 character boundary.
void cut_utf8(std::string &text, size_t room) {
    if (text.size() <= room)
        return;
    size_t at = room;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        at--;
    text.resize(at);
}

// A rebuilt path cut to PATH_ROOM bytes: the directory part is shortened, the file's own
// name (the part after the last "/" of what was added last) is kept.
std::string fit_path(const std::string &dirs, const std::string &name) {
    if (dirs.empty()) {
        std::string only = name;
        cut_utf8(only, PATH_ROOM);
        return only;
    }
    if (dirs.size() + 1 + name.size() <= PATH_ROOM)
        return dirs + "/" + name;
    if (name.size() + 2 > PATH_ROOM) {
        std::string only = name;
        cut_utf8(only, PATH_ROOM);
        return only;
    }
    std::string head = dirs;
    cut_utf8(head, PATH_ROOM - 1 - name.size());
    return head + "/" + name;
}

data_struct_t *map_value(uint32_t key) {
    any_t value = nullptr;
    if (velto_hashmap_get(mymap, key, &value) != MAP_OK)
        return nullptr;
    return static_cast<data_struct_t *>(value);
}

// The "$Dir%d" placeholders of the running scan, one per vanished parent reference, numbered
// from 1 in the order they are met.
int placeholders = 0;
std::map<uint64_t, std::string> vanished;

std::string placeholder(uint64_t reference) {
    auto known = vanished.find(reference);
    if (known != vanished.end())
        return known->second;
    char number[32];
    snprintf(number, sizeof(number), "$Dir%d", ++placeholders);
    vanished.emplace(reference, number);
    return number;
}

// Whether a reference with sequence number sequence still names the directory dir: the
// numbers agree, or the directory was deleted since, which moves its record's number on
// by one (0 is skipped). A reference without a sequence number (0) is taken as it is.
bool names_directory(uint16_t sequence, const data_struct_t *dir) {
    if (sequence == 0 || sequence == dir->sequence)
        return true;
    const uint16_t next = sequence == 0xFFFF ? 1 : static_cast<uint16_t>(sequence + 1);
    return dir->in_use == 0 && next == dir->sequence;
}

// The directory at record key from the map, or read from $MFT into it: NULL when the
// record is no directory (any more) or cannot be read.
const data_struct_t *directory_at(ntfs_volume *vol, uint32_t key) {
    const data_struct_t *value = map_value(key);
    if (value != nullptr)
        return value;
    ufile *parent = new_ufile(key, vol->mft_record_size);
    const record_read status = read_mft_record(vol, key, parent->mft);
    if (status == RECORD_UNREADABLE)
        log_info("ERROR: Couldn't read MFT Record %llu.\n", static_cast<unsigned long long>(key));
    if (status == RECORD_OK && (is_directory(parent->mft) ||
                                find_first_attribute(AT_INDEX_ROOT, parent->mft) != nullptr)) {
        parent->directory = 1;
        get_filenames(parent, vol, true);
        value = map_value(key);
    }
    free_file(parent);
    return value;
}

// The entry's path from the root through the folders named by the parent references: a
// folder that is gone (its record no directory, used again, or unreadable) files the
// entry under "lostfiles" and that folder's placeholder, and folders that name each other
// under "lostfiles" and the folders up to the loop.
void rebuild_path(ntfs_volume *vol, file_info_t *entry) {
    uint64_t reference = entry->st_parent_mref;
    // A record without a file name has no folder to rebuild: it keeps its number's name.
    if (reference == 0)
        return;
    const std::string name = entry->name;
    std::string dirs; // the folders found so far, outermost first
    std::vector<uint32_t> visited;
    while (true) {
        const uint32_t key = static_cast<uint32_t>(reference & 0xFFFFFFFFu);
        if (key == FILE_root)
            break;
        bool seen = false;
        for (uint32_t v : visited)
            if (v == key)
                seen = true;
        if (seen || visited.size() >= MAX_HOPS) {
            // Directories that name each other: the path can never reach the root.
            dirs = dirs.empty() ? std::string("lostfiles") : "lostfiles/" + dirs;
            break;
        }
        visited.push_back(key);
        const data_struct_t *dir = nullptr;
        if (vanished.count(reference) == 0)
            dir = directory_at(vol, key);
        if (dir == nullptr || !names_directory(MSEQNO(reference), dir)) {
            const std::string lost = "lostfiles/" + placeholder(reference);
            dirs = dirs.empty() ? lost : lost + "/" + dirs;
            break;
        }
        dirs = dirs.empty() ? std::string(dir->number) : dir->number + ("/" + dirs);
        reference = MK_MREF(static_cast<uint32_t>(dir->parent_mref), dir->parent_sequence);
    }
    const std::string result = fit_path(dirs, name);
    free(entry->name);
    entry->name = strdup(result.c_str());
}

void dispose_map(void) {
    log_info("velto_hashmap_iterate(mymap) is start\n");
    log_flush();
    if (velto_hashmap_length(mymap) <= 0) {
        log_info("velto_hashmap_length is <0\n");
        log_flush();
    }
    velto_hashmap_iterate(mymap);
    log_info("velto_hashmap_free(mymap) is start\n");
    log_flush();
    velto_hashmap_free(mymap);
    log_info("velto_hashmap_free(mymap) is end\n");
    log_flush();
    mymap = nullptr;
}

// ---------------------------------------------------------------------------------------
// The scan
// ---------------------------------------------------------------------------------------

int scan_part(disk_t *disk_car, const partition_t *partition, const int verbose,
              bool every_record) {
    dir_data_t dir_data;
    memset(&dir_data, 0, sizeof(dir_data));
    const dir_partition_t res = dir_partition_ntfs_init(disk_car, partition, &dir_data, verbose);
    dir_data.display = nullptr;
    log_info("\n");
    if (res != DIR_PART_OK) {
        screen_buffer_reset();
        log_partition(disk_car, partition);
        if (res == DIR_PART_ENOSYS)
            screen_buffer_add("Support for this filesystem wasn't enabled during compilation.\n");
        else
            screen_buffer_add("Can't open filesystem. Filesystem seems damaged.\n");
        screen_buffer_to_log();
        return res;
    }
    ntfs_log_set_levels(NTFS_LOG_LEVEL_QUIET);
    ntfs_log_set_handler(ntfs_log_handler_stderr);
    ntfs_volume *vol = ntfs_dir_volume(&dir_data);
    struct mv_list_head list;
    INIT_MV_LIST_HEAD(&list);
    uint32_t found = 0;
    placeholders = 0;
    vanished.clear();
    // The reads of the deleted streams, for the clusters that two of them name.
    ntfs_claim_finder *finder = new_ntfs_claim_finder();
    ntfs_claims *claims = nullptr;
    ntfs_attr *bitmap = ntfs_attr_open(vol->mft_ni, AT_BITMAP, AT_UNNAMED, 0);
    if (bitmap == nullptr) {
        log_error("ERROR: Couldn't open $MFT/$BITMAP\n");
    } else if (vol->mft_na == nullptr) {
        log_error("ERROR: Couldn't open $MFT/$DATA\n");
    } else {
        const s64 length = bitmap->initialized_size;
        const s64 records = vol->mft_na->initialized_size >> vol->mft_record_size_bits;
        unsigned char *buffer = static_cast<unsigned char *>(MALLOC(8192));
        bool end = false;
        for (s64 pos = 0; pos < length && !end; pos += 8192) {
            const s64 want = length - pos < 8192 ? length - pos : 8192;
            const s64 got = ntfs_attr_pread(bitmap, pos, want, buffer);
            if (got < 0)
                break;
            velto_set_ntfs_scan_undelete_progress(static_cast<double>(pos) /
                                                  static_cast<double>(length));
            if (global_vaz_velto_session != nullptr &&
                check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP))
                break;
            for (s64 i = 0; i < got && !end; i++) {
                for (int bit = 0; bit < 8; bit++) {
                    const long long record = (pos + i) * 8 + bit;
                    if (record >= records) {
                        end = true;
                        break;
                    }
                    const bool deleted = (buffer[i] & (1 << bit)) == 0;
                    if (!every_record && !deleted)
                        continue;
                    ufile *file = read_record_common(vol, record, true);
                    if (file == nullptr)
                        continue;
                    if (!file->directory && calc_percentage(file, vol) > 0) {
                        struct mv_list_head *item;
                        mv_list_for_each(item, &file->data) {
                            const data *d = mv_list_entry(item, data, list);
                            file_info_t *entry = ufile_to_file_data(file, d);
                            mv_list_add_tail(&entry->list, &list);
                            // A record in use holds clusters in use: never read, never
                            // claimed.
                            if (deleted)
                                ntfs_claim_finder_add(finder, vol,
                                                      static_cast<uint64_t>(record), d, entry);
                            velto_set_ntfs_scan_file_num(++found);
                        }
                    }
                    free_file(file);
                }
            }
        }
        free(buffer);
        struct mv_list_head *item;
        mv_list_for_each(item, &list) {
            rebuild_path(vol, mv_list_entry(item, file_info_t, list));
        }
        vanished.clear();
        // Decided once the paths are rebuilt, which name the other record of each claim.
        claims = ntfs_claim_finder_decide(finder, vol, velto_ntfs_undelete_candidate_check());
    }
    free_ntfs_claim_finder(finder);
    if (mymap != nullptr)
        dispose_map();
    log_info("\nFiles with potentially recoverable content: %u\n", found);
    log_flush();
    if (bitmap != nullptr)
        ntfs_attr_close(bitmap);
    mv_list_sort(&list, filesort);
    if (!every_record) {
        log_info("velto_copy_ntfs_undelete_result is start\n");
        log_flush();
    }
    velto_copy_ntfs_undelete_result(&dir_data, &list, claims);
    log_info("velto_copy_ntfs_undelete_result is end\n");
    log_flush();
    log_list_file(disk_car, partition, nullptr, &list);
    delete_list_file(&list);
    dir_data.close(&dir_data);
    return res;
}

// ---------------------------------------------------------------------------------------
// Undelete: where the bytes go
// ---------------------------------------------------------------------------------------

// Bytes read from the volume in one go: whole clusters up to this much (one cluster at
// least), so that a large file costs a few reads and writes per megabyte, not two per
// cluster. Reads much larger than this are slower again: the buffers they pass through
// (the sector cache's, this one, the output's) no longer stay in the processor's cache.
const uint64_t READ_CHUNK = 128u << 10;

// Writes one chunk at a time into a local file on a thread of its own, so that a large
// stream's next chunk is read from the volume while the last one is written. Every
// decision of the copy waits for the write before it (sink::settle): what the copy does
// and reports is what it does when it writes in place, one read ahead aside. One writer
// per copying thread, started at its first large stream and ended with the thread.
class chunk_writer {
public:
    chunk_writer() = default;
    chunk_writer(const chunk_writer &) = delete;
    chunk_writer &operator=(const chunk_writer &) = delete;
    ~chunk_writer() {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            ending_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Writes n bytes at bytes into out, at seek first unless seek is negative. The bytes
    // stay the caller's until wait returns.
    void start(FILE *out, const char *bytes, uint64_t n, int64_t seek) {
        if (!thread_.joinable())
            thread_ = std::thread([this] { serve(); });
        std::lock_guard<std::mutex> hold(lock_);
        job_ = {out, bytes, n, seek};
        queued_ = true;
        done_ = false;
        wake_.notify_all();
    }
    // Waits for the write started last; whether it wrote every byte (errno as it left).
    bool wait() {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return done_; });
        if (!ok_)
            errno = error_;
        return ok_;
    }

private:
    struct job {
        FILE *out;
        const char *bytes;
        uint64_t n;
        int64_t seek;
    };
    void serve() {
        std::unique_lock<std::mutex> hold(lock_);
        while (true) {
            wake_.wait(hold, [this] { return queued_ || ending_; });
            if (!queued_)
                return;
            const job j = job_;
            queued_ = false;
            hold.unlock();
            errno = 0;
            const bool ok =
                (j.seek < 0 || fseeko(j.out, static_cast<off_t>(j.seek), SEEK_SET) == 0) &&
                write_data(j.out, j.bytes, static_cast<unsigned int>(j.n)) == j.n;
            const int error = errno;
            hold.lock();
            ok_ = ok;
            error_ = error;
            done_ = true;
            wake_.notify_all();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::thread thread_;
    job job_ = {nullptr, nullptr, 0, -1};
    bool queued_ = false;
    bool done_ = true;
    bool ending_ = false;
    bool ok_ = true;
    int error_ = 0;
};

chunk_writer &thread_writer() {
    thread_local chunk_writer writer;
    return writer;
}

// A local file or a caller's buffer. Positions count from the stream's start.
struct sink {
    // File form: the file is created through create on its first bytes, or when the
    // stream is complete (a stream of zeros or of no bytes), so that a stream of which
    // nothing could be read leaves no file behind.
    FILE *(*create)(void *context) = nullptr;
    void *context = nullptr;
    FILE *out = nullptr;
    bool create_failed = false;
    char *buffer = nullptr; // buffer form
    uint32_t size = 0;
    uint32_t total = 0; // buffer bytes used before this stream
    uint64_t pos = 0;   // bytes of this stream so far
    uint64_t written = 0; // file form: the end of what was actually written
    uint32_t cluster = 0;
    bool insufficient = false;
    bool taken = false; // the stream was cut at a cluster that is not its own any more
    // Why it was not placed whole (a failed write or creation: the target).
    not_whole_reason why = NOT_WHOLE_TARGET_FULL;
    const char *detail = nullptr;
    // What the content must show: the format's start in the first cluster (start_name),
    // text in every cluster (text). A first cluster that does not show it is written as
    // read, and the stream counts as failed for evidence_why.
    const char *start_name = nullptr;
    uint64_t start_size = START_SIZE_UNKNOWN; // the stream's data size, for start_name
    bool text = false;
    text_reader reader;
    bool evidence_failed = false;
    not_whole_reason evidence_why = NOT_WHOLE_OTHER;
    // Its whole-file check reads the written file once it is closed (ntfs_vouching::later).
    bool check_later = false;

    bool to_file() const { return create != nullptr; }
    bool opened() {
        if (out == nullptr && !create_failed) {
            out = create(context);
            create_failed = out == nullptr;
        }
        return out != nullptr;
    }
    // Clusters that may still be read into a buffer when the stream needs left more
    // bytes: any number when they fit, else the whole clusters that fit; in a file, any
    // number. None left marks the buffer as insufficient.
    uint64_t clusters_room(uint64_t left) {
        if (to_file())
            return UINT64_MAX;
        const uint64_t used = static_cast<uint64_t>(total) + pos;
        const uint64_t room = used < size ? size - used : 0;
        if (room >= left && left > 0)
            return UINT64_MAX;
        if (room / cluster == 0)
            insufficient = true;
        return room / cluster;
    }
    // A write started by put_behind that has not been waited for: the positions as they
    // were before it, which a failed write leaves.
    bool behind = false;
    uint64_t pos_before = 0;
    uint64_t written_before = 0;

    // Waits for the write put_behind started; false when it failed, the positions then
    // as that write's failure in place leaves them.
    bool settle() {
        if (!behind)
            return true;
        behind = false;
        if (thread_writer().wait())
            return true;
        pos = pos_before;
        written = written_before;
        return false;
    }
    // As put into a file, the write going on while the caller reads on (settle tells how
    // it ended); bytes stay untouched until then.
    bool put_behind(const char *bytes, uint64_t n) {
        if (!settle())
            return false;
        if (n == 0)
            return true;
        if (!opened())
            return false;
        pos_before = pos;
        written_before = written;
        thread_writer().start(out, bytes, n, written < pos ? static_cast<int64_t>(pos) : -1);
        behind = true;
        pos += n;
        written = pos;
        return true;
    }
    bool put(const void *bytes, uint64_t n) {
        if (!settle())
            return false;
        if (n == 0)
            return true;
        if (to_file()) {
            if (!opened())
                return false;
            if (written < pos && fseeko(out, static_cast<off_t>(pos), SEEK_SET) != 0)
                return false;
            if (write_data(out, bytes, static_cast<unsigned int>(n)) != n)
                return false;
            pos += n;
            written = pos;
            return true;
        }
        if (static_cast<uint64_t>(total) + pos + n > size) {
            insufficient = true;
            return false;
        }
        memcpy(buffer + total + pos, bytes, n);
        pos += n;
        return true;
    }
    // Looks at the next n bytes read from clusters (pos: where they go, a cluster's start)
    // as the content must show: the bytes before the first cluster that ends the copy (a
    // later cluster that does not read as text), n when none does.
    uint64_t vouch(const unsigned char *bytes, uint64_t n) {
        if (start_name != nullptr && pos == 0) {
            const size_t length = n < START_SIGNATURE_BYTES ? static_cast<size_t>(n)
                                                            : START_SIGNATURE_BYTES;
            if (length >= START_SIGNATURE_MIN &&
                start_signature_of(start_name, bytes, length, start_size) == START_ABSENT)
                fail_evidence(NOT_WHOLE_FOREIGN_START);
        }
        start_name = nullptr;
        if (!text)
            return n;
        for (uint64_t k = 0; k < n; k += cluster) {
            const uint64_t part = n - k < cluster ? n - k : cluster;
            if (reader.feed(bytes + k, static_cast<size_t>(part)))
                continue;
            text = false;
            if (pos + k > 0)
                return k;
            fail_evidence(NOT_WHOLE_FOREIGN_START);
            break;
        }
        return n;
    }
    void fail_evidence(not_whole_reason reason) {
        if (!evidence_failed) {
            evidence_failed = true;
            evidence_why = reason;
        }
    }
    // Zeros: a hole in a file (made real by finish), zero bytes in a buffer.
    bool zeros(uint64_t n) {
        if (to_file()) {
            pos += n;
            return true;
        }
        if (static_cast<uint64_t>(total) + pos + n > size) {
            insufficient = true;
            return false;
        }
        memset(buffer + total + pos, 0, n);
        pos += n;
        return true;
    }
    // The stream's length becomes length (a file is cut or extended to it).
    bool finish(uint64_t length) {
        if (!settle())
            return false;
        if (!to_file()) {
            if (length > pos && !zeros(length - pos))
                return false;
            pos = length;
            return true;
        }
        if (!opened())
            return false;
        pos = length;
        if (fflush(out) != 0)
            return false;
        if (written != length && ftruncate(fileno(out), static_cast<off_t>(length)) != 0)
            return false;
        written = length;
        return true;
    }
};

// A read buffer of this thread (which: 0 or 1, the second for a read while the first is
// written), at least bytes long.
char *read_buffer(uint64_t bytes, const int which = 0) {
    thread_local std::vector<char> buffers[2];
    std::vector<char> &buffer = buffers[which];
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    return buffer.data();
}

// How a stream's runs ended.
enum runs_end {
    RUNS_WHOLE,  // every byte up to the data size came from the stream's clusters or holes
    RUNS_TAKEN,  // they reached a cluster that is not the stream's any more, or ended short
    RUNS_FAILED, // a read or a write failed (s.insufficient tells a full buffer)
};

// Streams the clusters of a non-resident stream into s, up to its data size, and never a
// byte past it. A deleted stream's clusters hold its bytes only while nothing else took
// them: the first cluster that $Bitmap does not mark free (another file's since the
// deletion, or one it cannot vouch for), a segment the record does not map (its bytes
// lie in a record this one does not hold) or a cluster past the volume's end ends the
// stream as RUNS_TAKEN after the bytes before it, as do runs that end before the data
// size, and so does the byte cut (where a cluster another record owns begins). A sparse
// run is zeros, and so is every byte past the initialized size, as a read of the live
// file gives them: the clusters past it are not read. s.why tells why a stream ended
// short.
runs_end put_runs(ntfs_volume *vol, const data *d, sink &s, uint64_t cut) {
    const uint64_t cluster = vol->cluster_size;
    const uint64_t limit = d->size_data;
    // The bytes that clusters hold: below the initialized size, and before the cut.
    uint64_t valid = d->size_init < limit ? d->size_init : limit;
    const bool owned = cut < valid;
    if (owned)
        valid = cut;
    // Clusters per read, and never more than the stream can use.
    uint64_t chunk = READ_CHUNK / cluster > 0 ? READ_CHUNK / cluster : 1;
    const uint64_t stream_clusters = valid / cluster + 1;
    if (chunk > stream_clusters)
        chunk = stream_clusters;
    // A stream of more than one read into a file writes each chunk while the next one is
    // read (sink::put_behind), into the other buffer; every step that tells or decides
    // anything waits for that write first, and a failed one ends the stream as a failed
    // write in place does.
    const bool overlap = s.to_file() && valid > chunk * cluster;
    char *const buffers[2] = {read_buffer(chunk * cluster),
                              overlap ? read_buffer(chunk * cluster, 1) : nullptr};
    int next = 0;
    auto write_failed = [&s]() {
        if (!s.insufficient && !s.create_failed)
            log_error("Write failed\n");
        return RUNS_FAILED;
    };
    for (const runlist_element *rl = d->runlist; s.pos < valid; rl++) {
        if (!s.settle())
            return write_failed();
        if (rl->length <= 0) {
            log_verbose("The runs end %llu bytes before the data size.\n",
                        static_cast<unsigned long long>(limit - s.pos));
            s.why = NOT_WHOLE_OTHER;
            s.detail = "its data runs end before its size (the rest is in another record)";
            return RUNS_TAKEN;
        }
        const uint64_t length = static_cast<uint64_t>(rl->length);
        if (rl->lcn == LCN_HOLE) {
            log_verbose("File has a sparse section.\n");
            const uint64_t left = valid - s.pos;
            const uint64_t n = length > left / cluster ? left : length * cluster;
            if (s.to_file()) {
                s.zeros(n);
                continue;
            }
            for (uint64_t done = 0; done < n;) {
                const uint64_t part = n - done < cluster ? n - done : cluster;
                if (s.clusters_room(part) == 0)
                    return RUNS_FAILED;
                s.zeros(part);
                done += part;
            }
            continue;
        }
        if (rl->lcn < 0) {
            log_verbose("Missing segment of %lld clusters at VCN %lld.\n",
                        static_cast<long long>(rl->length), static_cast<long long>(rl->vcn));
            s.why = NOT_WHOLE_OTHER;
            s.detail = "a part of its data runs is not in its record";
            return RUNS_TAKEN;
        }
        for (uint64_t i = 0; i < length && s.pos < valid;) {
            // The clusters of this read: the run's rest, up to the chunk, the clusters
            // still needed below the valid bytes, the room of a buffer, and those still
            // free.
            const s64 lcn = rl->lcn + static_cast<s64>(i);
            if (lcn < rl->lcn || lcn >= vol->nr_clusters) {
                if (!s.settle())
                    return write_failed();
                log_verbose("Cluster %lld lies past the volume's end.\n",
                            static_cast<long long>(lcn));
                s.why = NOT_WHOLE_OTHER;
                s.detail = "its data runs reach past the volume's end";
                return RUNS_TAKEN;
            }
            uint64_t want = length - i;
            if (want > chunk)
                want = chunk;
            const uint64_t needed = (valid - s.pos + cluster - 1) / cluster;
            if (want > needed)
                want = needed;
            const uint64_t room = s.clusters_room(limit - s.pos);
            if (room == 0)
                return RUNS_FAILED;
            if (want > room)
                want = room;
            const s64 free_clusters = utils_free_clusters_from(vol, lcn, static_cast<s64>(want));
            const bool taken = static_cast<uint64_t>(free_clusters) < want;
            if (free_clusters > 0) {
                char *const buffer = buffers[next];
                const s64 got = ntfs_cluster_read(vol, lcn, free_clusters, buffer);
                if (!s.settle())
                    return write_failed();
                if (got <= 0) {
                    log_error("Read failed\n");
                    s.why = NOT_WHOLE_READ_ERROR;
                    return RUNS_FAILED;
                }
                uint64_t n = static_cast<uint64_t>(got) * cluster;
                if (n > valid - s.pos)
                    n = valid - s.pos;
                const uint64_t text = s.vouch(reinterpret_cast<const unsigned char *>(buffer), n);
                if (text < n) {
                    // The stream stops reading as text at a cluster after its first: what
                    // follows is another file's, and the copy ends before it.
                    log_info("Cluster %lld does not read as text.\n",
                             static_cast<long long>(lcn + static_cast<s64>(text / cluster)));
                    if (!s.put(buffer, text)) {
                        if (!s.insufficient && !s.create_failed)
                            log_error("Write failed\n");
                        return RUNS_FAILED;
                    }
                    s.why = NOT_WHOLE_NOT_TEXT;
                    return RUNS_TAKEN;
                }
                if (overlap) {
                    if (!s.put_behind(buffer, n))
                        return write_failed();
                    next ^= 1;
                } else if (!s.put(buffer, n)) {
                    return write_failed();
                }
                i += static_cast<uint64_t>(got);
                if (got < free_clusters) {
                    if (!s.settle())
                        return write_failed();
                    // The next cluster could not be read.
                    log_error("Read failed\n");
                    s.why = NOT_WHOLE_READ_ERROR;
                    return RUNS_FAILED;
                }
            }
            if (taken) {
                if (!s.settle())
                    return write_failed();
                log_info("Cluster %lld is in use: another file took it since the deletion.\n",
                         static_cast<long long>(lcn + free_clusters));
                s.why = NOT_WHOLE_IN_USE;
                return RUNS_TAKEN;
            }
        }
    }
    if (!s.settle())
        return write_failed();
    if (owned) {
        s.why = NOT_WHOLE_OWNED;
        return RUNS_TAKEN;
    }
    return RUNS_WHOLE;
}

// One stream into s: 0 placed whole, 1 nothing to place (no runs), -2 failure (what could
// be placed stays: a stream cut at a cluster it no longer owns keeps its bytes before it).
// The bytes from cut on are another record's (UINT64_MAX: none are).
int put_stream(ntfs_volume *vol, const data *d, sink &s, uint64_t cut = UINT64_MAX) {
    if (d->resident) {
        log_verbose("File has resident data.\n");
        if (!s.put(d->data, d->size_data) || !s.finish(d->size_data)) {
            if (!s.insufficient && !s.create_failed)
                log_error("Write failed\n");
            return -2;
        }
        return 0;
    }
    if (d->runlist == nullptr) {
        log_verbose("File has no runlist, hence no data.\n");
        return 1;
    }
    if (d->runlist[0].length <= 0) {
        log_verbose("File has an empty runlist, hence no data.\n");
        return 1;
    }
    const runs_end end = put_runs(vol, d, s, cut);
    if (end == RUNS_FAILED)
        return -2;
    if (end == RUNS_TAKEN) {
        s.taken = true;
        // The bytes before the cut are kept (a sparse part before it made real); a stream
        // of which nothing was placed leaves no file.
        if ((s.pos > 0 || s.out != nullptr) && !s.finish(s.pos) && !s.create_failed)
            log_error("Write failed\n");
        return -2;
    }
    // The bytes past the initialized size are zeros: a hole to the data size in a file,
    // zeros in a buffer.
    if (!s.finish(d->size_data)) {
        if (!s.create_failed)
            log_error("Write failed\n");
        return -2;
    }
    return 0;
}

// The record's bit in the $MFT bitmap: 1 in use, 0 free, -1 unknown.
int record_in_use(ntfs_volume *vol, uint64_t record) {
    if (vol->mftbmp_na == nullptr)
        return -1;
    unsigned char byte = 0;
    if (ntfs_attr_pread(vol->mftbmp_na, static_cast<s64>(record / 8), 1, &byte) != 1)
        return -1;
    return (byte >> (record % 8)) & 1;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------------------

int ntfs_undelete_part(disk_t *disk_car, const partition_t *partition, const int verbose,
                       char **) {
    return scan_part(disk_car, partition, verbose, false);
}

int velto_ntfs_undelete_part(disk_t *disk_car, const partition_t *partition, const int verbose,
                             char **) {
    return scan_part(disk_car, partition, verbose, true);
}

ufile *read_record(ntfs_volume *vol, long long record) {
    return read_record_common(vol, record, true);
}

ufile *velto_read_record(ntfs_volume *vol, long long record) {
    return read_record_common(vol, record, false);
}

void free_file(ufile *file) {
    if (file == nullptr)
        return;
    struct mv_list_head *item, *next;
    mv_list_for_each_safe(item, next, &file->name) {
        filename *name = mv_list_entry(item, filename, list);
        mv_list_del(item);
        free(name->name);
        free(name);
    }
    mv_list_for_each_safe(item, next, &file->data) {
        data *d = mv_list_entry(item, data, list);
        mv_list_del(item);
        free(d->name);
        free(d->runlist);
        free(d);
    }
    free(file->mft);
    free(file);
}

unsigned int calc_percentage(ufile *file, ntfs_volume *vol) {
    unsigned int best = 0;
    struct mv_list_head *item;
    mv_list_for_each(item, &file->data) {
        data *d = mv_list_entry(item, data, list);
        d->percent = 0;
        if (d->encrypted) {
            log_debug("File is encrypted, recovery is impossible.\n");
            continue;
        }
        if (d->compressed) {
            log_debug("File is compressed, recovery not yet implemented.\n");
            continue;
        }
        if (d->resident) {
            d->percent = 100;
            best = 100;
            continue;
        }
        if (d->runlist == nullptr) {
            log_debug("File has no runlist, hence no data.\n");
            continue;
        }
        if (d->runlist[0].length <= 0) {
            log_debug("File has an empty runlist, hence no data.\n");
            continue;
        }
        uint64_t inuse = 0;
        uint64_t free_clusters = 0;
        const runlist_element *rl = d->runlist;
        if (rl->lcn == LCN_RL_NOT_MAPPED) {
            log_debug("Missing segment at beginning, %lld clusters\n",
                      static_cast<long long>(rl->length));
            inuse += static_cast<uint64_t>(rl->length);
            rl++;
        }
        for (; rl->length > 0; rl++) {
            if (rl->lcn == LCN_RL_NOT_MAPPED) {
                log_debug("Missing segment at end, %lld clusters\n",
                          static_cast<long long>(rl->length));
                inuse += static_cast<uint64_t>(rl->length);
                continue;
            }
            if (rl->lcn == LCN_HOLE) {
                free_clusters += static_cast<uint64_t>(rl->length);
                continue;
            }
            if (rl->lcn < 0)
                continue;
            // Clusters past the volume's end can never be read back: they count as lost,
            // as do those whose bit cannot be read.
            const s64 taken = utils_clusters_in_use(vol, rl->lcn, rl->length);
            inuse += static_cast<uint64_t>(taken);
            free_clusters += static_cast<uint64_t>(rl->length - taken);
        }
        const uint64_t total = inuse + free_clusters;
        if (total == 0) {
            log_error("ERROR: Unexpected error whilst calculating percentage for inode %llu\n",
                      static_cast<unsigned long long>(file->inode));
            continue;
        }
        // The share of clusters still free, that is still holding the deleted data; at
        // least 1 when any is free, 0 when every cluster was reused.
        if (free_clusters == 0)
            d->percent = 0;
        else {
            d->percent = static_cast<uint32_t>(free_clusters * 100 / total);
            if (d->percent == 0)
                d->percent = 1;
        }
        if (d->percent > best)
            best = d->percent;
    }
    return best;
}

file_info_t *ufile_to_file_data(const ufile *file, const data *d) {
    file_info_t *entry = static_cast<file_info_t *>(MALLOC(sizeof(file_info_t)));
    char base[64];
    const char *name = file->pref_name;
    if (name == nullptr) {
        snprintf(base, sizeof(base), "inode_%llu", static_cast<unsigned long long>(file->inode));
        name = base;
    }
    std::string text = name;
    if (d->name != nullptr) {
        text += ":";
        text += d->name;
    }
    entry->name = strdup(text.c_str());
    entry->st_ino = static_cast<uint32_t>(file->inode);
    entry->st_mode = file->directory ? 0x416D : 0x8124;
    entry->st_parent_mref = file->parent_mref;
    entry->st_size = d->size_data > d->size_init ? d->size_data : d->size_init;
    entry->mv_atime = file->date;
    entry->mv_mtime = file->date;
    entry->mv_ctime = file->date;
    return entry;
}

unsigned int write_data(FILE *out, const void *buffer, unsigned int size) {
    if (buffer == nullptr) {
        errno = EINVAL;
        return 0;
    }
    size_t done = fwrite(buffer, 1, size, out);
    if (done < size && !ferror(out))
        done += fwrite(static_cast<const char *>(buffer) + done, 1, size - done, out);
    return static_cast<unsigned int>(done);
}

// ---------------------------------------------------------------------------------------
// Undelete of one entry
// ---------------------------------------------------------------------------------------

namespace {

const unsigned int COMPONENT_ROOM = 255; // bytes of one local name

std::string component(const char *name) {
    char out[COMPONENT_ROOM + 1];
    local_component(out, name != nullptr ? name : "", COMPONENT_ROOM);
    return out;
}

// The record's file part: its preferred name, or inode_<record>.
std::string file_part(const ufile *file) {
    if (file->pref_name != nullptr && file->pref_name[0] != '\0')
        return file->pref_name;
    char base[64];
    snprintf(base, sizeof(base), "inode_%llu", static_cast<unsigned long long>(file->inode));
    return base;
}

// Creates the local file of one stream below dest without replacing any file; the path
// used goes to *local (the caller frees it).
FILE *open_file(const char *dest, const std::string &relative, char **local) {
    const std::string ansi = vtmv_local_to_ansi(relative.c_str());
    return fopen_local(local, dest, ansi.c_str());
}

// The local file of one stream, created when its first bytes are ready.
struct local_file {
    const char *dest;
    const char *relative;
    char *local = nullptr; // the path used (the caller frees it)
};

FILE *create_local_file(void *context) {
    local_file *target = static_cast<local_file *>(context);
    FILE *out = open_file(target->dest, target->relative, &target->local);
    if (out == nullptr)
        log_error("Couldn't create output file %s: %s\n",
                  target->local != nullptr ? target->local : target->relative,
                  *local_refusal() != '\0' ? local_refusal() : strerror(errno));
    return out;
}

// The log's words for why check_entry (or the copy) refused an entry.
const char *refusal_detail(const char *why) {
    if (strcmp(why, "Can't read info from mft record") == 0 ||
        strcmp(why, "ntfs_volume is null") == 0)
        return "its MFT record cannot be read";
    return "its record holds no data left to read";
}

// The path of one stream on the volume: the entry's folders, the file's name and the
// stream's (as a failure names a file of which nothing was written).
std::string volume_path(const file_info_t *file_info, const std::string &leaf, const data *d) {
    std::string path;
    const char *slash = file_info->name != nullptr ? strrchr(file_info->name, '/') : nullptr;
    if (slash != nullptr)
        path.assign(file_info->name, static_cast<size_t>(slash - file_info->name) + 1);
    path += leaf;
    if (d->name != nullptr)
        path += std::string(":") + d->name;
    return path;
}

// Why the entry cannot be undeleted, or NULL; fills *file with its record otherwise.
const char *check_entry(ntfs_volume *vol, const file_info_t *file_info, ufile **file,
                        bool buffer_form) {
    *file = nullptr;
    if (vol == nullptr)
        return "ntfs_volume is null";
    ufile *record = velto_read_record(vol, file_info->st_ino);
    if (record == nullptr) {
        log_error("Can't read info from mft record %llu.\n",
                  static_cast<unsigned long long>(file_info->st_ino));
        return "Can't read info from mft record";
    }
    if (buffer_form && record_in_use(vol, file_info->st_ino) == 1) {
        log_error("Record is in use by the mft\n");
        free_file(record);
        return "Record is in use by the mft";
    }
    if (record->directory || calc_percentage(record, vol) == 0) {
        log_error("File has no recoverable data.\n");
        free_file(record);
        return "File has no recoverable data";
    }
    if (mv_list_empty(&record->data)) {
        log_warning("File has no data.  There is nothing to recover.\n");
        free_file(record);
        return "File has no data.  There is nothing to recover";
    }
    *file = record;
    return nullptr;
}

// Sets what stream d's content must show for it to count as written (start_signature.h):
// the whole-file check's answer (asked through vouching, when a check is installed and no
// claim decided the stream), else its format's start, or text in every cluster. name gives
// the format and must outlive s. A resident stream's bytes are its record's own.
void expect_evidence(sink &s, ntfs_volume *vol, const ufile *file, const data *d,
                     const std::string &name, ntfs_vouching &vouching, bool claimed) {
    if (d->resident)
        return;
    switch (evidence_of(name.c_str())) {
    case EVIDENCE_WHOLE: {
        if (!claimed && vouching.later != nullptr && vouching.later->usable() &&
            ntfs_vouch_known(vouching, file->inode, d) < 0) {
            s.check_later = true;
            return;
        }
        const int vouched = claimed ? -1 : ntfs_vouches(vouching, vol, file->inode, d);
        if (vouched == 0)
            s.fail_evidence(NOT_WHOLE_NOT_ITS_KIND);
        else if (vouched < 0) {
            s.start_name = name.c_str();
            s.start_size = d->size_data;
        }
        return;
    }
    case EVIDENCE_START:
        s.start_name = name.c_str();
        s.start_size = d->size_data;
        return;
    case EVIDENCE_TEXT:
        s.text = true;
        return;
    case EVIDENCE_NONE:
        return;
    }
}

// Whether the written stream (local under root, size bytes) shows no kind in its first cluster and does
// not read as text there either.
bool kind_untold(const char *root, const char *local, const uint64_t size, const uint64_t cluster) {
    uint64_t length = cluster < START_SIGNATURE_BYTES ? cluster : START_SIGNATURE_BYTES;
    if (length > size)
        length = size;
    std::vector<unsigned char> head((size_t)length);
    const int fd = length > 0 ? open_local_read(root, local) : -1;
    if (fd < 0)
        return false;
    const bool read = pread(fd, head.data(), head.size(), 0) == (ssize_t)head.size();
    _close(fd);
    if (!read)
        return false;
    file_evidence evidence = EVIDENCE_NONE;
    if (start_shown_of(head.data(), head.size(), size, &evidence) == START_PRESENT)
        return false;
    text_reader text;
    text.feed(head.data(), head.size());
    return !text.reads();
}

// The buffer form's words for a stream its content does not vouch for.
const char *evidence_failure(not_whole_reason why) {
    switch (why) {
    case NOT_WHOLE_NOT_ITS_KIND:
        return "File's bytes are not a whole file of its kind";
    case NOT_WHOLE_FOREIGN_START:
        return "File's first cluster does not begin as a file of its kind does";
    case NOT_WHOLE_NOT_TEXT:
        return "File's bytes stop reading as text";
    default:
        return "unknow error";
    }
}

} // namespace

void create_pathname(const char *dir, const char *name, const char *stream, char *buffer,
                     unsigned int size) {
    std::string dirs;
    if (dir != nullptr) {
        const char *slash = strrchr(dir, '/');
        if (slash != nullptr) {
            const std::string part(dir, static_cast<size_t>(slash - dir));
            size_t at = 0;
            while (at <= part.size()) {
                size_t end = part.find('/', at);
                if (end == std::string::npos)
                    end = part.size();
                if (end > at) {
                    if (!dirs.empty())
                        dirs += "/";
                    dirs += component(part.substr(at, end - at).c_str());
                }
                at = end + 1;
            }
        }
    }
    std::string leaf = component(name);
    if (stream != nullptr) {
        std::string tail = component(stream);
        if (leaf.size() + 1 + tail.size() > COMPONENT_ROOM) {
            cut_utf8(tail, COMPONENT_ROOM / 2);
            cut_utf8(leaf, COMPONENT_ROOM - 1 - tail.size());
        }
        leaf += ":" + tail;
    }
    const std::string path = fit_path(dirs, leaf);
    snprintf(buffer, size, "%s", path.c_str());
}

int velto_undelete_file(ntfs_volume *vol, const file_info_t *file_info, const char *dest,
                        const ntfs_claims *claims, ntfs_vouching *vouching) {
    ntfs_vouching own{velto_ntfs_undelete_candidate_check(), claims, {}};
    if (vouching == nullptr)
        vouching = &own;
    log_info("file_info->name is %s\n", file_info->name);
    ufile *file = nullptr;
    const char *why = check_entry(vol, file_info, &file, false);
    if (why == nullptr && vol->cluster_size == 0)
        why = "";
    if (why != nullptr) {
        report_not_whole(file_info->name, 0, file_info->st_size, NOT_WHOLE_OTHER, nullptr,
                         refusal_detail(why));
        free_file(file);
        return -2;
    }
    const std::string leaf = file_part(file);
    int result = 0;
    struct mv_list_head *item;
    mv_list_for_each(item, &file->data) {
        const data *d = mv_list_entry(item, data, list);
        if (!d->resident && (d->runlist == nullptr || d->runlist[0].length <= 0)) {
            log_verbose(d->runlist == nullptr ? "File has no runlist, hence no data.\n"
                                              : "File has an empty runlist, hence no data.\n");
            continue;
        }
        char relative[1024];
        create_pathname(file_info->name, leaf.c_str(), d->name, relative, sizeof(relative));
        const ntfs_stream_claim *claim = ntfs_claim_of(claims, file->inode, d->name);
        if (claim != nullptr && claim->verdict == NTFS_CLAIM_OVERWRITTEN) {
            // Its first cluster holds another file's bytes: nothing of it is its own.
            const std::string where = volume_path(file_info, leaf, d);
            report_not_whole(where.c_str(), 0, d->size_data, NOT_WHOLE_OVERWRITTEN);
            result = -2;
            break;
        }
        local_file target{dest, relative};
        sink s;
        s.create = create_local_file;
        s.context = &target;
        s.cluster = vol->cluster_size;
        const std::string format = ntfs_stream_format_name(file, d);
        expect_evidence(s, vol, file, d, format, *vouching, claim != nullptr);
        const uint64_t cut =
            claim != nullptr && claim->verdict == NTFS_CLAIM_OWNED ? claim->cut : UINT64_MAX;
        bool failed = put_stream(vol, d, s, cut) < 0;
        bool kept = false;
        uint64_t on_disk = 0; // the bytes the file holds once closed
        if (s.out != nullptr) {
            bool empty = false;
            const int fd = dup(fileno(s.out));
            const int closed = fclose_local(s.out, &empty);
            struct stat st;
            if (fd >= 0 && fstat(fd, &st) == 0)
                on_disk = static_cast<uint64_t>(st.st_size);
            if (fd >= 0)
                close(fd);
            if (closed != 0) {
                log_error("Close failed\n");
                if (!failed)
                    s.why = NOT_WHOLE_TARGET_FULL;
                failed = true;
            }
            // A file that a full or failing target left without a byte of the stream
            // goes: what stays of a failed stream is a prefix of it, never an empty file.
            if (failed && empty) {
                if (unlink_local(target.dest, target.local) != 0)
                    log_error("Couldn't remove the empty file %s\n", target.local);
            } else {
                set_date_local(target.dest, target.local, file->date, file->date);
                kept = true;
            }
        }
        // A stream whose own structure ends before its size holds a smaller file of its kind;
        // one whose own clock says it was made after every time its record keeps of its
        // writing holds a later file's bytes.
        std::string against;
        not_whole_reason refuted = NOT_WHOLE_OTHER;
        if (!failed && kept && !s.evidence_failed &&
            !written_file_refuted(format.c_str(), target.dest, target.local, d->size_data,
                                  file->written, &refuted, &against))
            against.clear();
        if (!failed && kept && s.check_later && against.empty()) {
            // The target's name as the system spells it: target.local is in the ANSI code page.
            const std::string local = vtmv_ansi_to_local(target.local);
            vouching->later->ask(target.dest, target.local, on_disk, local, d->size_data, nullptr,
                                 vol->cluster_size);
        }
        // A stream that a claim nothing decides shares with another record is written as
        // read, and is not known to be whole.
        const bool undecided = claim != nullptr && claim->verdict == NTFS_CLAIM_UNDECIDED;
        // A stream read whole whose content does not vouch for it is written as read.
        const bool unvouched = !failed && s.evidence_failed;
        // A stream whose name tells no kind, whose first cluster shows none and does not
        // read as text: nothing tells that its bytes are one file's. Written as read.
        const bool untold = !failed && !undecided && !unvouched && against.empty() && kept && !d->resident &&
                            d->size_data > 0 && !name_tells_kind(format.c_str()) &&
                            kind_untold(target.dest, target.local, d->size_data, vol->cluster_size);
        if (untold) {
            report_not_whole(vtmv_ansi_to_local(target.local).c_str(), on_disk, d->size_data, NOT_WHOLE_NO_KIND);
            failed = true;
        } else if (failed || undecided || unvouched || !against.empty()) {
            // The local path is in the ANSI code page; the line is UTF-8.
            const std::string where = kept ? vtmv_ansi_to_local(target.local)
                                           : volume_path(file_info, leaf, d);
            const uint64_t written = kept ? on_disk : 0;
            if (undecided)
                report_not_whole(where.c_str(), written, d->size_data, NOT_WHOLE_UNDECIDED,
                                 claim->other.c_str());
            else if (s.why == NOT_WHOLE_OWNED)
                report_not_whole(where.c_str(), written, d->size_data, NOT_WHOLE_OWNED,
                                 claim->other.c_str());
            else if (s.create_failed)
                report_not_whole(where.c_str(), written, d->size_data, NOT_WHOLE_OTHER, nullptr,
                                 *local_refusal() != '\0' ? local_refusal()
                                                           : "it could not be created in the target");
            else if (!failed && !unvouched)
                report_not_whole(where.c_str(), written, d->size_data, refuted, nullptr,
                                 against.c_str());
            else if (!failed)
                report_not_whole(where.c_str(), written, d->size_data, s.evidence_why);
            else
                report_not_whole(where.c_str(), written, d->size_data, s.why, nullptr, s.detail);
            failed = true;
        } else if (kept && !d->resident && !s.check_later && d->size_data > 0) {
            // Nothing stood against it: whether anything verified it whole.
            const file_evidence evidence = evidence_of(format.c_str());
            const char *unchecked =
                evidence == EVIDENCE_NONE || evidence == EVIDENCE_START
                    ? "its kind has no whole-file check"
                    : evidence == EVIDENCE_WHOLE && s.start_name != nullptr &&
                              ntfs_vouch_known(*vouching, file->inode, d) != 1
                          ? "its whole-file check was not run"
                          : nullptr;
            const byte_ranges *unverified = nullptr;
            if (unchecked == nullptr && evidence == EVIDENCE_WHOLE && claims != nullptr &&
                ntfs_vouch_known(*vouching, file->inode, d) == 1) {
                // Vouched for, but not for a cluster its check could not verify.
                auto blind = claims->unverified.find({file->inode, d->name != nullptr ? d->name : ""});
                if (blind != claims->unverified.end()) {
                    unchecked = UNVERIFIED_BY_CHECK;
                    unverified = &blind->second;
                }
            }
            if (unchecked != nullptr)
                report_not_checked(vtmv_ansi_to_local(target.local).c_str(), d->size_data,
                                   unchecked, unverified);
        }
        free(target.local);
        if (failed) {
            result = -2;
            break;
        }
    }
    free_file(file);
    return result;
}

uint32_t velto_undelete_file_to_buffer(ntfs_volume *vol, const file_info_t *file_info,
                                       char *buffer, uint32_t size, const char **failure,
                                       int *code, const ntfs_claims *claims,
                                       ntfs_vouching *vouching) {
    ntfs_vouching own{velto_ntfs_undelete_candidate_check(), claims, {}};
    if (vouching == nullptr)
        vouching = &own;
    *failure = nullptr;
    *code = 0;
    ufile *file = nullptr;
    const char *why = check_entry(vol, file_info, &file, true);
    if (why == nullptr && vol->cluster_size > 1048576)
        why = "";
    if (why != nullptr) {
        free_file(file);
        *failure = why[0] != '\0' ? why : "unknow error";
        *code = -1;
        return 0;
    }
    uint32_t total = 0;
    bool stopped = false;
    bool placed_any = false;
    struct mv_list_head *item;
    mv_list_for_each(item, &file->data) {
        const data *d = mv_list_entry(item, data, list);
        // A stream that another record's claim leaves not known whole is answered as
        // unreadable, as the file form counts it.
        const ntfs_stream_claim *claim = ntfs_claim_of(claims, file->inode, d->name);
        if (claim != nullptr && (!d->resident && d->runlist != nullptr &&
                                 d->runlist[0].length > 0)) {
            stopped = true;
            *failure = claim->verdict == NTFS_CLAIM_OVERWRITTEN
                           ? "File's first cluster no longer holds its start"
                       : claim->verdict == NTFS_CLAIM_OWNED
                           ? "File's clusters belong partly to another deleted file"
                           : "File shares clusters with another deleted file, and nothing "
                             "tells whose they are";
            *code = -1;
            break;
        }
        sink s;
        s.buffer = buffer;
        s.size = size;
        s.total = total;
        s.cluster = vol->cluster_size;
        const std::string format = ntfs_stream_format_name(file, d);
        expect_evidence(s, vol, file, d, format, *vouching, false);
        const int placed = put_stream(vol, d, s);
        if (placed < 0) {
            // A stream cut short (its later clusters taken since the deletion, or
            // unreadable) is answered as unreadable, never as a shorter file.
            stopped = true;
            *failure = s.insufficient                 ? "buff is insufficient"
                       : s.why == NOT_WHOLE_NOT_TEXT  ? evidence_failure(s.why)
                       : s.taken ? "File's data was partly taken by other files"
                                 : "unknow error";
            *code = s.insufficient ? -100 : -1;
            break;
        }
        if (s.evidence_failed) {
            // Read whole, but its content does not vouch for it: answered as unreadable,
            // as the file form counts it.
            stopped = true;
            *failure = evidence_failure(s.evidence_why);
            *code = -1;
            break;
        }
        if (placed == 0) {
            total += static_cast<uint32_t>(s.pos);
            placed_any = true;
        }
    }
    free_file(file);
    if (stopped)
        return 0;
    // An empty file is placed as such; a record without any stream to place is not.
    if (!placed_any) {
        *failure = "unknow error";
        *code = -1;
    }
    return total;
}

// ntfs_dir.cpp - the NTFS directory reader.
#include "browse/ntfs_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "browse/ntfs_utl.h"
#include "core/common.h"
#include "core/list_sort.h"
#include "core/log.h"
#include "core/setdate.h"

#ifndef VTMV_NTFS3G_VERSION
#define VTMV_NTFS3G_VERSION "unknown"
#endif

namespace {

// An NTFS name has at most 255 UTF-16 units, and a unit needs at most 3 bytes in UTF-8, so a
// converted file name takes at most 765 bytes and fits here with its terminator.
const unsigned int NAME_ROOM = 1024;

// The cast holds only for a dir_data that dir_partition_ntfs_init filled in; ntfs_dir_volume
// checks this before it calls here.
ntfs_dir_struct *state_of(const dir_data_t *dir_data) {
    return static_cast<ntfs_dir_struct *>(dir_data->private_dir_data);
}

// UTF-16LE name to UTF-8 with the reader's converter (at most 1023 bytes); 0 on success.
int ntfs_ucstoutf8(iconv_t cd, const ntfschar *ins, const int ins_len, char *out,
                   const size_t room) {
    // With no converter the call fails at once, and ntfs_mv_list_entry falls back to the library's
    // locale conversion.
    if (cd == (iconv_t)(-1))
        return -1;
    char *in = reinterpret_cast<char *>(const_cast<ntfschar *>(ins));
    // ins_len counts UTF-16 units while iconv counts bytes: a 5-unit name is 10 bytes of input.
    size_t in_left = static_cast<size_t>(ins_len) * 2;
    char *dst = out;
    // One byte is held back for the terminator written after the conversion, since iconv adds
    // none.
    size_t out_left = room - 1;
    // The descriptor is shared by the whole listing, so it is put back in its initial state first;
    // a name that failed halfway must not affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &in_left, &dst, &out_left) == (size_t)(-1)) {
        log_error("ntfs_ucstoutf8: iconv failed\n");
        return -1;
    }
    *dst = '\0';
    return 0;
}

// One index entry of the directory being listed becomes one entry per data stream.
int ntfs_mv_list_entry(void *dirent, const ntfschar *name, const int name_len,
                       const int name_type, const s64, const MFT_REF mref,
                       const unsigned dt_type) {
    ntfs_dir_struct *ls = static_cast<ntfs_dir_struct *>(dirent);
    // A file with a separate short name has two index entries for the same record; dropping the
    // DOS one keeps it from being listed twice.
    if (name_type == FILE_NAME_DOS)
        return 0;
    char *filename = static_cast<char *>(calloc(1, NAME_ROOM));
    if (filename == nullptr) {
        log_critical("ntfs_mv_list_entry calloc failed\n");
        return -1;
    }
    if (ntfs_ucstoutf8(ls->cd, name, name_len, filename, NAME_ROOM) < 0) {
        char *converted = nullptr;
        if (ntfs_ucstombs(name, name_len, &converted, 0) < 0 || converted == nullptr) {
            log_error("Cannot represent filename in current locale.\n");
            free(filename);
            return 0;
        }
        snprintf(filename, NAME_ROOM, "%s", converted);
        free(converted);
    }
    const uint64_t record = MREF(mref);
    // Hides the system files among the reserved low record numbers, such as $MFT. Both tests are
    // needed: the root directory is a reserved record without the '$', and a user's file may begin
    // with '$' at a higher record.
    if (record < FILE_first_user && filename[0] == '$') {
        free(filename);
        return 0;
    }
    ntfs_inode *ni = ntfs_inode_open(ls->vol, mref);
    if (ni == nullptr) {
        // One unreadable entry must not end the listing of the rest.
        log_error("ntfs_mv_list_entry: ntfs_inode_open failed for %s\n", filename);
        free(filename);
        return 0;
    }
    file_info_t base;
    memset(&base, 0, sizeof(base));
    // The record number without its sequence number; ntfs_copy later opens the file by this value.
    base.st_ino = static_cast<uint32_t>(record);
    ntfs_attr_search_ctx *ctx = ntfs_attr_get_search_ctx(ni, nullptr);
    if (ctx != nullptr) {
        // The times are read only from a resident value of at least 32 bytes: it starts with four
        // 8-byte times, and the last access time is the fourth, ending at byte 32. Otherwise the
        // entry keeps the zeros from memset.
        if (ntfs_attr_lookup(AT_STANDARD_INFORMATION, AT_UNNAMED, 0, CASE_SENSITIVE, 0,
                             nullptr, 0, ctx) == 0 &&
            ctx->attr->non_resident == 0 &&
            le32_to_cpu(ctx->attr->value_length) >= 32) {
            const STANDARD_INFORMATION *si = reinterpret_cast<const STANDARD_INFORMATION *>(
                reinterpret_cast<const char *>(ctx->attr) +
                le16_to_cpu(ctx->attr->value_offset));
            base.mv_atime = mv_ntfs2utc(sle64_to_cpu(si->last_access_time));
            base.mv_mtime = mv_ntfs2utc(sle64_to_cpu(si->last_data_change_time));
            // mv_ctime carries the NTFS creation time, not the time of the last record change.
            base.mv_ctime = mv_ntfs2utc(sle64_to_cpu(si->creation_time));
        }
        ntfs_attr_put_search_ctx(ctx);
    }
    if (dt_type == NTFS_DT_DIR) {
        file_info_t *entry = static_cast<file_info_t *>(MALLOC(sizeof(file_info_t)));
        *entry = base;
        entry->name = strdup(filename);
        // 0x416D is octal 040555: a directory, readable and searchable by all, writable by none.
        entry->st_mode = 0x416D;
        mv_list_add_tail(&entry->list, ls->dir_list);
    }
    // Every $DATA attribute becomes an entry; a record without one gives none.
    ctx = ntfs_attr_get_search_ctx(ni, nullptr);
    // A null name matches $DATA attributes of any name, and each lookup resumes after the
    // attribute that ctx holds, so the loop visits them in turn until one fails. It runs for
    // directories too, which may carry named streams.
    while (ctx != nullptr &&
           ntfs_attr_lookup(AT_DATA, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0) {
        const ATTR_RECORD *rec = ctx->attr;
        file_info_t *entry = static_cast<file_info_t *>(MALLOC(sizeof(file_info_t)));
        *entry = base;
        // 0x8124 is octal 0100444: a regular file, read-only for all.
        entry->st_mode = 0x8124;
        entry->st_size = static_cast<uint64_t>(ntfs_get_attribute_value_length(rec));
        if (rec->name_length == 0) {
            entry->name = strdup(filename);
        } else if ((ls->dir_data->param & DIR_PARAM_STREAMS) != 0) {
            char *stream = nullptr;
            const ntfschar *uname = reinterpret_cast<const ntfschar *>(
                reinterpret_cast<const char *>(rec) + le16_to_cpu(rec->name_offset));
            char full[NAME_ROOM];
            if (ntfs_ucstombs(uname, rec->name_length, &stream, 0) < 0 || stream == nullptr) {
                log_error("ERROR: Cannot translate name into current locale.\n");
                snprintf(full, sizeof(full), "%s:???", filename);
            } else {
                snprintf(full, sizeof(full), "%s:%s", filename, stream);
            }
            free(stream);
            entry->name = strdup(full);
            entry->status = FILE_STATUS_ADS;
        } else {
            free(entry);
            continue;
        }
        mv_list_add_tail(&entry->list, ls->dir_list);
    }
    if (ctx != nullptr)
        ntfs_attr_put_search_ctx(ctx);
    ntfs_inode_close(ni);
    free(filename);
    return 0;
}

int ntfs_dir(disk_t *, const partition_t *, dir_data_t *dir_data, const unsigned long int inode,
             struct mv_list_head *list) {
    ntfs_dir_struct *ls = state_of(dir_data);
    // The callback gets only ls, so the target list is set here for each call, before the walk
    // starts.
    ls->dir_list = list;
    ntfs_inode *ni = ntfs_inode_open(ls->vol, inode);
    if (ni == nullptr) {
        log_error("ntfs_dir: ntfs_inode_open failed\n");
        return -1;
    }
    // A record that is not a directory is logged and gives an empty list with result 0. A walk
    // that fails partway also returns 0, with the entries gathered so far.
    if ((ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) == 0) {
        log_critical("ntfs_readdir BUG not MFT_RECORD_IS_DIRECTORY\n");
    } else {
        s64 pos = 0;
        if (ntfs_readdir(ni, &pos, ls, ntfs_mv_list_entry) < 0)
            log_error("ntfs_readdir failed for cluster %lu: %s\n", inode, strerror(errno));
    }
    ntfs_inode_close(ni);
    mv_list_sort(list, filesort);
    return 0;
}

// Copies one stream to a local file. The record comes from file->st_ino, while the stream and the
// local path come from dir_data->current_directory, so both must describe the same entry. Returns
// 0, -1 when the record can't be opened or reading or writing fails, -3 when the stream is not
// found, -4 when the local file can't be created.
int ntfs_copy(disk_t *, const partition_t *, dir_data_t *dir_data, const file_info_t *file) {
    ntfs_dir_struct *ls = state_of(dir_data);
    ntfs_inode *ni = ntfs_inode_open(ls->vol, file->st_ino);
    if (ni == nullptr) {
        log_error("ntfs_copy: ntfs_inode_open failed for %s\n", dir_data->current_directory);
        return -1;
    }
    ntfschar *stream = nullptr;
    int stream_len = 0;
    // The text after the last colon is the stream: "/a.txt:info" opens "info". Without a colon,
    // stream stays null and the unnamed $DATA is opened.
    char *colon = strrchr(dir_data->current_directory, ':');
    if (colon != nullptr) {
        stream_len = ntfs_mbstoucs(colon + 1, &stream);
        if (stream_len < 0) {
            log_error("ntfs_mbstoucs failed\n");
            log_error("Cannot find attribute type 0x%lx.\n", 0x80UL);
            ntfs_inode_close(ni);
            return -3;
        }
    }
    ntfs_attr *attr = ntfs_attr_open(ni, AT_DATA, stream != nullptr ? stream : AT_UNNAMED,
                                     stream_len);
    free(stream);
    if (attr == nullptr) {
        log_error("Cannot find attribute type 0x%lx.\n", 0x80UL);
        ntfs_inode_close(ni);
        return -3;
    }
    // Records of $MFT and its mirror are stored with update sequence fixups in their sectors. The
    // mst read undoes them, and it works on whole records, so the unit becomes the record size.
    const bool mst = file->st_ino == FILE_MFT || file->st_ino == FILE_MFTMirr;
    const uint32_t unit = mst ? ls->vol->mft_record_size : 4096;
    char *local = nullptr;
    FILE *out = fopen_local(&local, dir_data->local_dir, dir_data->current_directory);
    if (out == nullptr) {
        log_critical("Can't create file %s: %s\n", local != nullptr ? local : "",
                     *local_refusal() != '\0' ? local_refusal() : strerror(errno));
        free(local);
        ntfs_attr_close(attr);
        ntfs_inode_close(ni);
        return -4;
    }
    char *buffer = static_cast<char *>(MALLOC(unit));
    int result = 0;
    s64 offset = 0;
    while (true) {
        // The two reads count differently: the mst one returns records, the plain one bytes. Hence
        // a result of 1 stands for unit bytes below, while a plain file of 10000 bytes gives 4096,
        // 4096, 1808 and then 0, which ends the loop.
        const s64 got = mst ? ntfs_attr_mst_pread(attr, offset, 1, unit, buffer)
                            : ntfs_attr_pread(attr, offset, unit, buffer);
        if (got == 0)
            break;
        if (got < 0) {
            log_error("ERROR: Couldn't read file");
            result = -1;
            break;
        }
        const size_t bytes = mst ? unit : static_cast<size_t>(got);
        if (fwrite(buffer, 1, bytes, out) != bytes) {
            log_error("ERROR: Couldn't output all data!");
            result = -1;
            break;
        }
        offset += mst ? unit : got;
    }
    free(buffer);
    // Closing flushes what stdio still buffers, so a full disk may show up only here and must fail
    // the copy too.
    if (fclose(out) != 0)
        result = -1;
    // Set after fclose, since a later flush would change the modification time again. This also
    // runs after a failed read or write, whose partial file is kept.
    set_date_local(dir_data->local_dir, local, file->mv_atime, file->mv_mtime);
    free(local);
    ntfs_attr_close(attr);
    ntfs_inode_close(ni);
    return result;
}

void dir_partition_ntfs_close(dir_data_t *dir_data) {
    ntfs_dir_struct *ls = state_of(dir_data);
    if (ls == nullptr)
        return;
    // The volume goes first: its device was given my_data as private data, so my_data must outlive
    // the unmount.
    ntfs_umount(ls->vol, FALSE);
    free_ntfs_cluster_bitmap(ls->my_data->bitmap);
    free(ls->my_data);
    if (ls->cd != (iconv_t)(-1))
        iconv_close(ls->cd);
    free(ls);
    // Makes a second close return early and ntfs_dir_volume answer null.
    dir_data->private_dir_data = nullptr;
}

} // namespace

// Mounts the partition read-only and installs this reader's functions in dir_data. Until the
// volume is up, each failure path frees my_data itself; on success ls holds the volume, my_data
// and the converter, and dir_partition_ntfs_close releases them all.
dir_partition_t dir_partition_ntfs_init(disk_t *disk_car, const partition_t *partition,
                                        dir_data_t *dir_data, const int verbose) {
    ntfs_log_set_levels(NTFS_LOG_LEVEL_VERBOSE);
    ntfs_log_set_handler(ntfs_log_handler_stderr);
    my_data_t *my_data = static_cast<my_data_t *>(MALLOC(sizeof(my_data_t)));
    my_data->disk_car = disk_car;
    my_data->partition = partition;
    my_data->offset = 0;
    my_data->bitmap = nullptr;
    struct ntfs_device *dev = ntfs_device_alloc("/", 0, &ntfs_device_marvolin_io_ops, my_data);
    if (dev == nullptr) {
        free(my_data);
        return DIR_PART_EIO;
    }
    ntfs_volume *vol = ntfs_device_mount(dev, NTFS_MNT_RDONLY);
    if (vol == nullptr) {
        // A failed mount leaves the device record to its caller, closed.
        vol = ntfs_volume_startup(dev, NTFS_MNT_RDONLY);
        if (vol == nullptr) {
            ntfs_device_free(dev);
            free(my_data);
            return DIR_PART_EIO;
        }
        log_warning("NTFS filesystem needs to be repaired.\n");
    }
    if ((vol->flags & VOLUME_IS_DIRTY) != 0)
        log_warning("NTFS Volume is dirty.\n");
    // The volume's own copy of $Bitmap, read as the undelete needs it.
    my_data->bitmap = new_ntfs_cluster_bitmap();
    ntfs_dir_struct *ls = static_cast<ntfs_dir_struct *>(MALLOC(sizeof(ntfs_dir_struct)));
    ls->dir_list = nullptr;
    ls->vol = vol;
    ls->my_data = my_data;
    ls->dir_data = dir_data;
    // A failure here is not fatal: the descriptor stays -1, which the name conversion and the
    // close both test for.
    ls->cd = iconv_open("UTF-8", "UTF-16LE");
    if (ls->cd == (iconv_t)(-1))
        log_error("ntfs_ucstoutf8: iconv_open failed\n");
    strcpy(dir_data->current_directory, "/");
    dir_data->current_inode = FILE_root;
    dir_data->param = DIR_PARAM_STREAMS;
    dir_data->capabilities = 2;
    dir_data->get_dir = ntfs_dir;
    dir_data->copy_file = ntfs_copy;
    dir_data->close = dir_partition_ntfs_close;
    dir_data->local_dir = nullptr;
    dir_data->private_dir_data = ls;
    dir_data->verbose = verbose;
    dir_data->display = nullptr;
    return DIR_PART_OK;
}

ntfs_volume *ntfs_dir_volume(const dir_data_t *dir_data) {
    // The close pointer serves as the type tag: only when it is this reader's own does
    // private_dir_data hold an ntfs_dir_struct. The returned volume still belongs to the reader
    // and is gone after its close.
    if (dir_data == nullptr || dir_data->private_dir_data == nullptr ||
        dir_data->close != dir_partition_ntfs_close)
        return nullptr;
    return state_of(dir_data)->vol;
}

const char *mv_ntfs_version(void) {
    return VTMV_NTFS3G_VERSION;
}

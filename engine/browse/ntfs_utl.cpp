// ntfs_utl.cpp - attribute search and the cluster-in-use test.
#include "browse/ntfs_utl.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "browse/ntfs_io.h"
#include "core/log.h"

// Bytes of $Bitmap read in one go: 524,288 clusters (2 GiB of a volume of 4 KiB clusters).
static const s64 BITMAP_BLOCK = 65536;

struct ntfs_cluster_bitmap {
    std::mutex lock;
    // Block number -> its bytes; an empty block could not be read.
    std::map<s64, std::vector<unsigned char>> blocks;
};

ntfs_cluster_bitmap *new_ntfs_cluster_bitmap(void) {
    return new ntfs_cluster_bitmap;
}

void free_ntfs_cluster_bitmap(ntfs_cluster_bitmap *bitmap) {
    delete bitmap;
}

namespace {

// Reads count bytes of $Bitmap at offset into bytes; the bytes past the attribute's end
// stay 0xFF (in use). False when it cannot be read.
bool read_bitmap(ntfs_volume *vol, s64 offset, s64 count, unsigned char *bytes) {
    memset(bytes, 0xFF, static_cast<size_t>(count));
    ntfs_attr *attr = vol->lcnbmp_na;
    ntfs_inode *ni = nullptr;
    if (attr == nullptr) {
        ni = ntfs_inode_open(vol, FILE_Bitmap);
        if (ni != nullptr)
            attr = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
        if (attr == nullptr) {
            log_error("Couldn't open $Bitmap\n");
            if (ni != nullptr)
                ntfs_inode_close(ni);
            return false;
        }
    }
    const s64 got = ntfs_attr_pread(attr, offset, count, bytes);
    if (ni != nullptr) {
        ntfs_attr_close(attr);
        ntfs_inode_close(ni);
    }
    if (got < 0) {
        log_error("Couldn't read $Bitmap\n");
        memset(bytes, 0xFF, static_cast<size_t>(count));
        return false;
    }
    return true;
}

ntfs_cluster_bitmap *bitmap_of(const ntfs_volume *vol) {
    if (vol->dev == nullptr || vol->dev->d_ops != &ntfs_device_marvolin_io_ops ||
        vol->dev->d_private == nullptr)
        return nullptr;
    return static_cast<my_data_t *>(vol->dev->d_private)->bitmap;
}

// Answers questions about the clusters of one volume, one block of $Bitmap at hand; the
// volume's bitmap stays locked while it lives.
class bitmap_view {
public:
    explicit bitmap_view(ntfs_volume *vol) : vol_(vol), bitmap_(bitmap_of(vol)) {
        if (bitmap_ != nullptr)
            bitmap_->lock.lock();
    }
    ~bitmap_view() {
        if (bitmap_ != nullptr)
            bitmap_->lock.unlock();
    }
    bitmap_view(const bitmap_view &) = delete;
    bitmap_view &operator=(const bitmap_view &) = delete;

    // 1 in use, 0 free, -1 unknown (its bitmap byte cannot be read).
    int state(s64 lcn) {
        const unsigned char *byte = byte_of(lcn);
        if (byte == nullptr)
            return -1;
        return (*byte >> (lcn % 8)) & 1;
    }
    // The byte of $Bitmap that holds lcn's bit, or NULL when it cannot be read.
    const unsigned char *byte_of(s64 lcn) {
        const s64 offset = lcn / 8;
        if (bitmap_ == nullptr) {
            // No bitmap kept for this volume: one byte read per question.
            return read_bitmap(vol_, offset, 1, &single_) ? &single_ : nullptr;
        }
        const s64 block = offset / BITMAP_BLOCK;
        if (block != block_) {
            auto known = bitmap_->blocks.find(block);
            if (known == bitmap_->blocks.end()) {
                std::vector<unsigned char> bytes(static_cast<size_t>(BITMAP_BLOCK));
                if (!read_bitmap(vol_, block * BITMAP_BLOCK, BITMAP_BLOCK, bytes.data()))
                    bytes.clear();
                known = bitmap_->blocks.emplace(block, std::move(bytes)).first;
            }
            block_ = block;
            bytes_ = known->second.empty() ? nullptr : known->second.data();
        }
        return bytes_ != nullptr ? bytes_ + offset % BITMAP_BLOCK : nullptr;
    }

private:
    ntfs_volume *vol_;
    ntfs_cluster_bitmap *bitmap_;
    s64 block_ = -1;
    const unsigned char *bytes_ = nullptr;
    unsigned char single_ = 0;
};

// Clusters from lcn on, up to count, that share the state of lcn: free ones (free set)
// or ones not known to be free. Whole free bytes are stepped over at once.
s64 same_state_from(bitmap_view &view, ntfs_volume *vol, s64 lcn, s64 count, bool free) {
    s64 n = 0;
    while (n < count) {
        const s64 at = lcn + n;
        if (at >= vol->nr_clusters)
            return free ? n : count;
        if (free && at % 8 == 0 && count - n >= 8 && at + 8 <= vol->nr_clusters) {
            const unsigned char *byte = view.byte_of(at);
            if (byte != nullptr && *byte == 0) {
                n += 8;
                continue;
            }
        }
        if ((view.state(at) == 0) != free)
            return n;
        n++;
    }
    return n;
}

} // namespace

ATTR_RECORD *find_attribute(const ATTR_TYPES type, ntfs_attr_search_ctx *ctx) {
    if (ctx == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (ntfs_attr_lookup(type, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) != 0)
        return nullptr;
    return ctx->attr;
}

ATTR_RECORD *find_first_attribute(const ATTR_TYPES type, MFT_RECORD *mft) {
    if (mft == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    ntfs_attr_search_ctx *ctx = ntfs_attr_get_search_ctx(nullptr, mft);
    if (ctx == nullptr) {
        log_error("Couldn't create a search context.\n");
        return nullptr;
    }
    ATTR_RECORD *rec = find_attribute(type, ctx);
    ntfs_attr_put_search_ctx(ctx);
    return rec;
}

int utils_cluster_in_use(ntfs_volume *vol, long long lcn) {
    if (vol == nullptr || lcn < 0) {
        errno = EINVAL;
        return -1;
    }
    bitmap_view view(vol);
    return view.state(lcn);
}

s64 utils_clusters_in_use(ntfs_volume *vol, s64 lcn, s64 count) {
    if (vol == nullptr || lcn < 0 || count <= 0)
        return count > 0 ? count : 0;
    bitmap_view view(vol);
    s64 in_use = 0;
    for (s64 n = 0; n < count;) {
        const s64 free_run = same_state_from(view, vol, lcn + n, count - n, true);
        n += free_run;
        if (n >= count)
            break;
        const s64 taken = same_state_from(view, vol, lcn + n, count - n, false);
        in_use += taken;
        n += taken;
    }
    return in_use;
}

s64 utils_free_clusters_from(ntfs_volume *vol, s64 lcn, s64 count) {
    if (vol == nullptr || lcn < 0 || count <= 0)
        return 0;
    bitmap_view view(vol);
    return same_state_from(view, vol, lcn, count, true);
}

// ntfs_utl.cpp - attribute search and the cluster-in-use test.
#include "browse/ntfs_utl.h"

#include <cerrno>
#include <cstring>

#include "core/log.h"

namespace {

// One block of a volume's cluster bitmap: 512 bytes for 4096 clusters.
struct bitmap_cache {
    const ntfs_volume *vol = nullptr;
    long long first = -1;
    unsigned char bits[512];
};
bitmap_cache cache;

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
    const long long first = lcn & ~4095LL;
    if (cache.vol != vol || cache.first != first) {
        ntfs_attr *attr = nullptr;
        ntfs_inode *ni = nullptr;
        if (vol->lcnbmp_na != nullptr) {
            attr = vol->lcnbmp_na;
        } else {
            ni = ntfs_inode_open(vol, FILE_Bitmap);
            if (ni != nullptr)
                attr = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
            if (attr == nullptr) {
                log_error("Couldn't open $Bitmap\n");
                if (ni != nullptr)
                    ntfs_inode_close(ni);
                return -1;
            }
        }
        memset(cache.bits, 0xFF, sizeof(cache.bits));
        cache.vol = vol;
        cache.first = first;
        const s64 got = ntfs_attr_pread(attr, first / 8, sizeof(cache.bits), cache.bits);
        if (ni != nullptr) {
            ntfs_attr_close(attr);
            ntfs_inode_close(ni);
        }
        if (got < 0) {
            log_error("Couldn't read $Bitmap\n");
            return -1;
        }
    }
    return cache.bits[(lcn / 8) % 512] & (1 << (lcn % 8));
}

void utils_cluster_cache_forget(const ntfs_volume *vol) {
    if (cache.vol == vol) {
        cache.vol = nullptr;
        cache.first = -1;
    }
}

// swap.cpp - Linux swap area recogniser.
#include "fs/swap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"

// Recognises a Linux swap area by the ten-byte signature that ends its first page, trying page
// sizes of 4096 and 8192 bytes. test_Linux_SWAP only answers whether a signature is there,
// set_Linux_SWAP_info turns the one found into a type and a page size, and recover_Linux_SWAP
// derives the length of the area from those two. Callers must supply 8192 readable bytes, because
// the 8 KiB signature sits at 8182.
static int swap_sig_at(const struct swap_header *h, const unsigned int end, const char *sig) {
    return memcmp(fs_str(h, end - 10), sig, 10) == 0;
}

int test_Linux_SWAP(const struct swap_header *swap_header) {
    if (swap_sig_at(swap_header, 4096, "SWAP-SPACE") || swap_sig_at(swap_header, 4096, "SWAPSPACE2") ||
        swap_sig_at(swap_header, 8192, "SWAP-SPACE") || swap_sig_at(swap_header, 8192, "SWAPSPACE2"))
        return 0;
    return 1;
}

// The signatures are tried in the same order as in test_Linux_SWAP, so 4 KiB wins if both page
// ends carry one. Without a signature only fsname changes.
void set_Linux_SWAP_info(const struct swap_header *swap_header, partition_t *partition) {
    const uint32_t version = fs_le32(swap_header, 1024);
    partition->fsname[0] = '\0';
    if (swap_sig_at(swap_header, 4096, "SWAP-SPACE")) {
        partition->upart_type = UP_LINSWAP;
        partition->blocksize = 4096;
        snprintf(partition->info, sizeof(partition->info), "SWAP version %u, pagesize=%u", version, 4096u);
    } else if (swap_sig_at(swap_header, 4096, "SWAPSPACE2")) {
        partition->upart_type = UP_LINSWAP2;
        partition->blocksize = 4096;
        snprintf(partition->info, sizeof(partition->info), "SWAP2 version %u, pagesize=%u", version, 4096u);
    } else if (swap_sig_at(swap_header, 8192, "SWAP-SPACE")) {
        partition->upart_type = UP_LINSWAP_8K;
        partition->blocksize = 8192;
        snprintf(partition->info, sizeof(partition->info), "SWAP version %u, pagesize=%u", version, 8192u);
    } else if (swap_sig_at(swap_header, 8192, "SWAPSPACE2")) {
        // The version is a small number, so the byte order that gives the smaller value is taken
        // as the right one. Version 1 written big-endian reads as 16777216, swaps to 1 and selects
        // the BE type; written little-endian it reads as 1 and is kept.
        const uint32_t swapped = fs_swap32(version);
        uint32_t shown = version;
        if (swapped < version) {
            partition->upart_type = UP_LINSWAP2_8KBE;
            shown = swapped;
        } else {
            partition->upart_type = UP_LINSWAP2_8K;
        }
        partition->blocksize = 8192;
        snprintf(partition->info, sizeof(partition->info), "SWAP2 version %u, pagesize=%u", shown, 8192u);
    }
}

int check_Linux_SWAP(disk_t *disk, partition_t *partition) {
    unsigned char *buffer = fs_read_block(disk, SWAP_HEADER_SIZE, partition->part_offset, 0);
    if (buffer == nullptr)
        return 1;
    const struct swap_header *h = reinterpret_cast<const struct swap_header *>(buffer);
    const int res = test_Linux_SWAP(h);
    if (res == 0)
        set_Linux_SWAP_info(h, partition);
    free(buffer);
    return res;
}

// Pages of a version 1 area: one more than the highest set bit of the page bitmap that
// fills the first page up to its signature; one page when the bitmap is empty.
static uint64_t swap_v1_pages(const struct swap_header *h, const unsigned int bitmap_bytes) {
    for (unsigned int i = bitmap_bytes; i-- > 0;) {
        const uint8_t b = fs_u8(h, i);
        if (b != 0) {
            // A non-zero byte has at least one bit set, so the search stops before bit can pass 0.
            // If byte 2 is the last one in use and holds 0x05, its highest bit is 2, giving 2 * 8
            // + 2 + 1 = 19 pages.
            unsigned int bit = 7;
            while ((b & (1u << bit)) == 0)
                bit--;
            return static_cast<uint64_t>(i) * 8 + bit + 1;
        }
    }
    return 1;
}

int recover_Linux_SWAP(const struct swap_header *swap_header, partition_t *partition) {
    if (test_Linux_SWAP(swap_header) != 0)
        return 1;
    set_Linux_SWAP_info(swap_header, partition);
    partition->part_type_i386 = 0x82;
    partition->part_type_sun = 0x82;
    partition->part_type_mac = 0x82;
    partition->part_type_gpt = FS_GPT_LINUX_SWAP;
    // The page size and the type tested below come from set_Linux_SWAP_info, so that call has to
    // stay ahead of this.
    const uint64_t page = partition->blocksize;
    switch (partition->upart_type) {
    case UP_LINSWAP:
    case UP_LINSWAP_8K:
        partition->part_size = swap_v1_pages(swap_header, static_cast<unsigned int>(page) - 10) * page;
        break;
    default: {
        // A last_page of 262143 with 4 KiB pages gives 262144 * 4096 bytes, or 1 GiB. One is added
        // in 64 bits, so 0xFFFFFFFF does not wrap to 0.
        uint32_t last_page = fs_le32(swap_header, 1028);
        if (partition->upart_type == UP_LINSWAP2_8KBE)
            last_page = fs_swap32(last_page);
        // Pages 0 to last_page are the area: the header page and last_page pages after it.
        partition->part_size = last_page == 0 ? page : (static_cast<uint64_t>(last_page) + 1) * page;
        break;
    }
    }
    return 0;
}

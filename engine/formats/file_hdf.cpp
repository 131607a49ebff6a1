// file_hdf.cpp - HDF4 files (big-endian): a chain of data descriptor blocks from offset 4,
// each a count (16 bits) and the next block's offset (32 bits), then count descriptors of
// tag, ref, offset and length.  The file ends after the last byte any of them names.
#include "formats/file_hdf.h"

#include <cstdlib>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char hdf_header[4] = {0x0E, 0x03, 0x13, 0x01};

#define HDF_DD_SIZE 12u
#define HDF_DDH_SIZE 6u

void register_header_check_hdf(file_stat_t *file_stat) {
    register_header_check(0, hdf_header, sizeof(hdf_header), &header_check_hdf, file_stat);
}

int header_check_hdf(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 6 || fb_be16(buffer, 4) == 0)
        return 0;
    file_accept(file_recovery_new, file_hint_hdf.extension);
    file_recovery_new->file_check = &file_check_hdf;
    return 1;
}

// The end of the data the chain names, or 0 when a block cannot be read or is empty.
static uint64_t hdf_chain_end(FILE *handle, unsigned char *dds) {
    uint64_t end = 0;
    uint64_t pos = 4;
    for (;;) {
        unsigned char ddh[HDF_DDH_SIZE];
        if (my_fseek(handle, static_cast<int64_t>(pos), SEEK_SET) < 0 || fread(ddh, sizeof(ddh), 1, handle) != 1)
            return 0;
        const unsigned int count = fb_be16(ddh, 0);
        const uint64_t next = fb_be32(ddh, 2);
        if (count == 0 || fread(dds, HDF_DD_SIZE * count, 1, handle) != 1)
            return 0;
        if (pos + HDF_DD_SIZE * count > end)
            end = pos + HDF_DD_SIZE * count;
        for (unsigned int k = 0; k < count; k++) {
            const uint32_t offset = fb_be32(dds, HDF_DD_SIZE * k + 4);
            const uint64_t last = static_cast<uint64_t>(offset) + fb_be32(dds, HDF_DD_SIZE * k + 8);
            if (offset != 0xFFFFFFFFu && last > end)
                end = last;
        }
        if (next <= pos)
            return end;
        pos = next;
    }
}

void file_check_hdf(file_recovery_t *file_recovery) {
    // Room for the largest block: 65535 descriptors.
    unsigned char *dds = static_cast<unsigned char *>(malloc(HDF_DD_SIZE * 65536));
    const uint64_t end = dds != nullptr && file_recovery->handle != nullptr ? hdf_chain_end(file_recovery->handle, dds) : 0;
    free(dds);
    if (end == 0 || file_recovery->file_size < end + 1) {
        file_recovery->file_size = 0;
        return;
    }
    file_recovery->file_size = end + 1;
}

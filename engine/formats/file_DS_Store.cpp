// file_DS_Store.cpp - Apple Desktop Services stores: the buddy allocator's header, its offset
// given twice.
#include "formats/file_DS_Store.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Recognises a store by its signature and by two equal copies of an offset, then sets the smallest
// size the file may have.
static const unsigned char ds_store_header[] = {0x00, 0x00, 0x00, 0x01, 'B', 'u', 'd', '1'};

void register_header_check_DS_Store(file_stat_t *file_stat) {
    register_header_check(0, ds_store_header, sizeof(ds_store_header), &header_check_DS_Store, file_stat);
}

int header_check_DS_Store(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // Only equality counts here, so the byte order does not matter; 20 bytes cover the second
    // copy.
    if (buffer_size < 20 || fb_le32(buffer, 8) != fb_le32(buffer, 16))
        return 0;
    file_accept(file_recovery_new, file_hint_ds_store.extension);
    // Widened before adding, so the sum cannot wrap: 0x1000 and 0x800 give 6144.
    file_recovery_new->min_filesize = static_cast<uint64_t>(fb_be32(buffer, 8)) + fb_be32(buffer, 12);
    return 1;
}

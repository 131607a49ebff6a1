// file_iso.cpp - ISO 9660 images: the primary volume descriptor (type 1, "CD001") at 32768,
// sized from its both-endian volume space size and logical block size.
#include "formats/file_iso.h"

#include "carve/file_list.h"
#include "formats/file_bytes.h"

namespace {

// Recognises an image by its descriptor signature at 32768 and sizes it from two fields that are
// each stored in both byte orders. Offsets in the check count from the start of the file, so 32848
// is byte 80 of the descriptor.
const unsigned char iso_pvd[6] = {0x01, 'C', 'D', '0', '0', '1'};
const unsigned int ISO_MIN_SIZE = 33280; // 32768 bytes of system area and the descriptor

int header_check_db(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < ISO_MIN_SIZE)
        return 0;
    const uint32_t blocks_le = fb_le32(buffer, 32848);
    const uint32_t blocks_be = fb_be32(buffer, 32852);
    const uint16_t block_size_le = fb_le16(buffer, 32896);
    const uint16_t block_size_be = fb_be16(buffer, 32898);
    if (blocks_le == blocks_be && block_size_le == block_size_be) {
        const uint64_t size = static_cast<uint64_t>(blocks_le) * block_size_le;
        // Blocks times block size, for example 350000 * 2048 = 716800000; a zero in either field
        // gives 0 and is refused here.
        if (size < ISO_MIN_SIZE)
            return 0;
        reset_file_recovery(file_recovery_new);
        file_recovery_new->extension = file_hint_iso.extension;
        file_recovery_new->calculated_file_size = size;
        file_recovery_new->data_check = data_check_size;
        file_recovery_new->file_check = file_check_size;
        file_recovery_new->min_filesize = ISO_MIN_SIZE;
        return 1;
    }
    // The two byte orders disagree, so neither copy is used: the image is accepted without a
    // calculated size or size checks.
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_iso.extension;
    file_recovery_new->min_filesize = ISO_MIN_SIZE;
    return 1;
}

} // namespace

void register_header_check_iso(file_stat_t *file_stat) {
    register_header_check(32768, iso_pvd, sizeof(iso_pvd), header_check_db, file_stat);
}

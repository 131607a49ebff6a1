// file_pct.cpp - Macintosh pictures: a 512-byte application header, then the picture
// whose 16-bit size field holds only the low bits of its length.  The field counts the
// picture alone, so a file is 512 bytes longer than it says.
#include "formats/file_pct.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char pct_header[6] = {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00};

int header_check_pct(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (buffer_size < 550)
        return 0;
    const auto be16 = [buffer](const unsigned int at) { return fb_be16(buffer, at); };
    const unsigned int xmin = be16(514), ymin = be16(516), xmax = be16(518), ymax = be16(520);
    const unsigned int oxmin = be16(540), oymin = be16(542), oxmax = be16(544), oymax = be16(546);
    if (xmax < xmin || ymax < ymin)
        return 0;
    if (!((oxmax >= oxmin && oymax >= oymin) || (oxmax >= oymax && oxmin >= oymin)))
        return 0;
    if (xmin != 0 || ymin != 0 || oymin != 0 || be16(522) != 0x0011 || be16(524) != 0x02FF)
        return 0;
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_indd &&
        header_ignored_adv(file_recovery, file_recovery_new) == 0)
        return 0;
    file_accept(file_recovery_new, "pct");
    file_recovery_new->min_filesize = static_cast<uint64_t>(be16(512)) + 512;
    file_recovery_new->file_check = &file_check_pct;
    return 1;
}

// Cuts the file to the largest length, not above what was carved, that matches the size
// field (held with the header in min_filesize) in its low 16 bits.
void file_check_pct(file_recovery_t *file_recovery) {
    if (file_recovery->file_size < 528 || file_recovery->file_size < file_recovery->min_filesize) {
        file_recovery->file_size = 0;
        return;
    }
    file_recovery->file_size -= (file_recovery->file_size - file_recovery->min_filesize) % 65536;
}

void register_header_check_pct(file_stat_t *file_stat) {
    register_header_check(522, pct_header, sizeof(pct_header), &header_check_pct, file_stat);
}

// file_vfb.cpp - FontLab fonts, ended after their last footer.
#include "formats/file_vfb.h"

#include "formats/file_accept.h"

// Accepts on the signature alone and leaves the end to a footer search once the data has been
// collected. The header check therefore does little more than install file_check_vfb.
static const unsigned char vfb_header[8] = {0x1A, 'W', 'L', 'F', '1', '0', 0x03, 0x00};
static const unsigned char vfb_footer[9] = {0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};

void file_check_vfb(file_recovery_t *file_recovery) {
    // The final 0 means no bytes are kept beyond the footer itself.
    file_search_footer(file_recovery, vfb_footer, sizeof(vfb_footer), 0);
}

int header_check_vfb(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)buffer;
    (void)buffer_size;
    (void)safe_header_only;
    (void)file_recovery;
    // The buffer goes unread because the eight registered bytes have already matched.
    file_accept(file_recovery_new, "vfb");
    file_recovery_new->file_check = &file_check_vfb;
    return 1;
}

void register_header_check_vfb(file_stat_t *file_stat) {
    register_header_check(0, vfb_header, sizeof(vfb_header), &header_check_vfb, file_stat);
}

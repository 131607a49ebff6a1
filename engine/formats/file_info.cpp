// file_info.cpp - ZoomBrowser thumbnail information files, told by their signature alone.
#include "formats/file_info.h"

#include "formats/file_accept.h"

static const unsigned char info_header[20] = {'z',  'b',  'e',  'x',  0x04, 0x00, 0x00, 0x4C, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};

int header_check_info(const unsigned char *buffer, const unsigned int buffer_size,
                      const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                      file_recovery_t *file_recovery_new) {
    (void)buffer;
    (void)buffer_size;
    (void)safe_header_only;
    (void)file_recovery;
    return file_accept(file_recovery_new, "info");
}

void register_header_check_info(file_stat_t *file_stat) {
    register_header_check(0, info_header, sizeof(info_header), &header_check_info, file_stat);
}

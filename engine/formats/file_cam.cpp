// file_cam.cpp - Casio QV camera pictures, told by their signature alone.
#include "formats/file_cam.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char cam_header[] = {0x07, 0x20, 0x4D, 0x4D};

FILE_SIGNATURE_ONLY_CHECK(header_check_cam, file_hint_cam.extension)

void register_header_check_cam(file_stat_t *file_stat) {
    register_header_check(0, cam_header, sizeof(cam_header), &header_check_cam, file_stat);
}

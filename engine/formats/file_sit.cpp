// file_sit.cpp - Mikron thermal images, told by their signature alone.
#include "formats/file_sit.h"

#include "formats/file_accept.h"

static const char sit_header[] = "7100 3.3D 7100";

FILE_SIGNATURE_ONLY_CHECK(header_check_sit, "sit")

void register_header_check_sit(file_stat_t *file_stat) {
    register_header_check(0, sit_header, 14, &header_check_sit, file_stat);
}

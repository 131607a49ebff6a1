// file_qkt.cpp - Apple QuickTake 100 pictures, told by their signature alone.
#include "formats/file_qkt.h"

#include "formats/file_accept.h"

static const char qkt_header[] = "qktk\0\0\0\x08";

FILE_SIGNATURE_ONLY_CHECK(header_check_qkt, "qkt")

void register_header_check_qkt(file_stat_t *file_stat) {
    register_header_check(0, qkt_header, 8, &header_check_qkt, file_stat);
}

// file_hm.cpp - HyperMesh files: a 12-byte prefix, then a gzip stream.
#include "formats/file_hm.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

namespace {

const unsigned char hm_header[23] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x40,
                                     0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 0xED};

} // namespace

FILE_SIGNATURE_ONLY_CHECK(header_check_hm, file_hint_hm.extension)

void register_header_check_hm(file_stat_t *file_stat) {
    register_header_check(0, hm_header, sizeof(hm_header), &header_check_hm, file_stat);
}

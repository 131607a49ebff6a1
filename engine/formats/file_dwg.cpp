// file_dwg.cpp - AutoCAD drawings: the version text "AC10nn" and five zero bytes.
#include "formats/file_dwg.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

namespace {

// The versions whose drawings are recognised, each with its five zero bytes.
const unsigned int DWG_SIGNATURE_SIZE = 11;
const char dwg_signatures[][DWG_SIGNATURE_SIZE + 1] = {
    "AC1012\0\0\0\0\0", "AC1013\0\0\0\0\0", "AC1014\0\0\0\0\0", "AC1015\0\0\0\0\0", "AC1018\0\0\0\0\0",
    "AC1021\0\0\0\0\0", "AC1023\0\0\0\0\0", "AC1024\0\0\0\0\0", "AC1027\0\0\0\0\0"};

} // namespace

FILE_SIGNATURE_ONLY_CHECK(header_check_dwg, file_hint_dwg.extension)

void register_header_check_dwg(file_stat_t *file_stat) {
    for (const char *signature : dwg_signatures)
        register_header_check(0, signature, DWG_SIGNATURE_SIZE, &header_check_dwg, file_stat);
}

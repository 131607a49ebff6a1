// file_amd.cpp - AlphaCAM drawings (amd, atd from version 1.19) and tools (amt, att from
// version 1.08).
#include "formats/file_amd.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Registers two signatures with a check each, both only choosing an extension: once the signature
// has matched, neither check rejects a candidate or sets a size.
static const char amd_header[] = "Licom-APS File V";
static const char amt_header[] = "Licom-APS Tool File ";

static int header_check_amd(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The version text follows the 16-byte signature directly. A buffer too short to hold it falls
    // through to the default extension.
    if (buffer_size >= 20 && memcmp(buffer + 16, "1.19", 4) == 0)
        return file_accept(file_recovery_new, "atd");
    return file_accept(file_recovery_new, file_hint_amd.extension);
}

static int header_check_amt(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // Byte 20, between the signature and the version text, is not tested.
    if (buffer_size >= 25 && memcmp(buffer + 21, "1.08", 4) == 0)
        return file_accept(file_recovery_new, "att");
    return file_accept(file_recovery_new, "amt");
}

void register_header_check_amd(file_stat_t *file_stat) {
    // Both lengths leave out the closing zero.
    register_header_check(0, amd_header, 16, &header_check_amd, file_stat);
    register_header_check(0, amt_header, 20, &header_check_amt, file_stat);
}

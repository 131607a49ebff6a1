// file_icns.cpp - Apple icon images: a big-endian file size, then typed elements.
#include "formats/file_icns.h"

#include <cstring>

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// After the signature match, the check tests the file size against the first element's size and
// looks that element's type up in a table. Only the first element is examined; the stored file
// size goes to file_accept_size.
static const unsigned char icns_header[4] = {'i', 'c', 'n', 's'};

// The element types an icon file may begin with.
static const char icns_types[34][5] = {"ICON", "ICN#", "icm#", "icm4", "icm8", "ics#", "ics4", "ics8", "is32",
                                       "s8mk", "icl4", "icl8", "il32", "l8mk", "ich#", "ich4", "ich8", "ih32",
                                       "h8mk", "it32", "t8mk", "icp4", "icp5", "icp6", "ic07", "ic08", "ic09",
                                       "ic10", "ic11", "ic12", "ic13", "ic14", "TOC ", "icnV"};

int header_check_icns(const unsigned char *buffer, const unsigned int buffer_size,
                      const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                      file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 16)
        return 0;
    const uint32_t size = fb_be32(buffer, 4);
    const uint32_t element_size = fb_be32(buffer, 12);
    // Testing size first keeps size - 8 from wrapping below zero. An element's size includes its
    // own 8-byte header, so in a file of 100 bytes the first element may take at most 92.
    if (size < 8 || element_size < 8 || element_size > size - 8)
        return 0;
    int known = 0;
    // Four bytes are compared, leaving out the terminating zero of each table entry.
    for (const char *type : icns_types)
        known = known || memcmp(buffer + 8, type, 4) == 0;
    if (!known)
        return 0;
    return file_accept_size(file_recovery_new, "icns", size);
}

void register_header_check_icns(file_stat_t *file_stat) {
    register_header_check(0, icns_header, sizeof(icns_header), &header_check_icns, file_stat);
}

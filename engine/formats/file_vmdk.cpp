// file_vmdk.cpp - VMware sparse disk extents: "COWD" version 1 and "KDMV" versions 1 to 3.
#include "formats/file_vmdk.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Routes two signature families to separate checks, since their headers keep the tested fields at
// different offsets. Each check refuses a header whose fields are zero, and both finish in one
// shared accept step. No size is computed, only a minimum set.
static const unsigned char vmdk3_header[8] = {'C', 'O', 'W', 'D', 0x01, 0x00, 0x00, 0x00};
static const unsigned char vmdk4_header[3][8] = {{'K', 'D', 'M', 'V', 0x01, 0x00, 0x00, 0x00},
                                                 {'K', 'D', 'M', 'V', 0x02, 0x00, 0x00, 0x00},
                                                 {'K', 'D', 'M', 'V', 0x03, 0x00, 0x00, 0x00}};

void register_header_check_vmdk(file_stat_t *file_stat) {
    register_header_check(0, vmdk3_header, sizeof(vmdk3_header), &header_check_vmdk3, file_stat);
    // Each row decays to a pointer here, so sizeof(header) would give the pointer's size; the row
    // length 8 is written out instead.
    for (const unsigned char *header : vmdk4_header)
        register_header_check(0, header, 8, &header_check_vmdk4, file_stat);
}

static int vmdk_accept(file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_vmdk.extension);
    // Neither check works out a length, so this lower bound is the only size rule set here.
    file_recovery_new->min_filesize = 512;
    return 1;
}

int header_check_vmdk3(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                       const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 20 || fb_le32(buffer, 16) == 0)
        return 0;
    return vmdk_accept(file_recovery_new);
}

// The product is cut to 32 bits, so it is zero when either field is zero, and also when it is a
// multiple of 2^32, as with 0x10000 times 0x10000.
int header_check_vmdk4(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                       const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The grain size and the number of entries of a grain table.
    if (buffer_size < 48 || static_cast<uint32_t>(fb_le32(buffer, 20) * fb_le32(buffer, 44)) == 0)
        return 0;
    return vmdk_accept(file_recovery_new);
}

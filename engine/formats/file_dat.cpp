// file_dat.cpp - Internet Explorer caches (index.dat, which give their size) and Glavna
// Knjiga account data.
#include "formats/file_dat.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Registers four signatures under one extension, each with its own check. The account check
// accepts on the signature alone, the UrlCache check takes the size from the header, and the two
// NFPKDDAT checks pass their offset to dat_browser_visit, which looks for a second tag. Each sets
// a minimum size that covers the bytes it relied on.
static const unsigned char dat_account[] = {'0', '~', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
static const char dat_urlcache[] = "Client UrlCache MMF Ver 5.2"; // with its zero byte: 28
static const char dat_nfpk[] = "NFPKDDAT";

static int header_check_dat_account(const unsigned char *, const unsigned int, const unsigned int,
                                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_dat.extension);
    file_recovery_new->min_filesize = 8;
    return 1;
}

static int header_check_dat_urlcache(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 32)
        return 0;
    // The size follows directly after the 28 signature bytes, so it ends at 32; a smaller size
    // could not even hold this header.
    const uint32_t size = fb_le32(buffer, 28);
    if (size < 32)
        return 0;
    file_accept_size(file_recovery_new, file_hint_dat.extension, size);
    file_recovery_new->min_filesize = 32;
    return 1;
}

// The NFPKDDAT header at 4 or 10, its "BrowserVisit" 44 bytes further.
static int dat_browser_visit(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int at,
                             file_recovery_t *file_recovery_new) {
    // The tag's 12 bytes end at 44 + 12 = 56 past the header. At offset 4 that takes 60 bytes, at
    // offset 10 it takes 66, and the same sum becomes the minimum size.
    if (buffer_size < at + 56 || memcmp(buffer + at + 44, "BrowserVisit", 12) != 0)
        return 0;
    file_accept(file_recovery_new, file_hint_dat.extension);
    file_recovery_new->min_filesize = at + 56;
    return 1;
}

static int header_check_dat_nfpk4(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    return dat_browser_visit(buffer, buffer_size, 4, file_recovery_new);
}

static int header_check_dat_nfpk10(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    return dat_browser_visit(buffer, buffer_size, 10, file_recovery_new);
}

void register_header_check_dat(file_stat_t *file_stat) {
    register_header_check(0, dat_account, sizeof(dat_account), &header_check_dat_account, file_stat);
    register_header_check(0, dat_urlcache, 28, &header_check_dat_urlcache, file_stat);
    register_header_check(4, dat_nfpk, 8, &header_check_dat_nfpk4, file_stat);
    register_header_check(10, dat_nfpk, 8, &header_check_dat_nfpk10, file_stat);
}

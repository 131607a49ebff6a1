// file_tar.cpp - tar archives: the POSIX "ustar\0" and the GNU "ustar  \0" magic at 257.
#include "formats/file_tar.h"

#include <cctype>

#include "carve/file_list.h"

// Offsets in a tar header block.
#define TAR_CHKSUM 148
// Two registrations, one for each form of the magic, lead to the same header check. It tests one
// checksum byte and what is being carved at the moment, then resets the new recovery and fills it
// in.
#define TAR_MAGIC 257

static const unsigned char tar_header_posix[6] = {'u', 's', 't', 'a', 'r', 0x00};
static const unsigned char tar_header_gnu[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', 0x00};

void register_header_check_tar(file_stat_t *file_stat) {
    register_header_check(TAR_MAGIC, tar_header_posix, sizeof(tar_header_posix), header_check_tar, file_stat);
    register_header_check(TAR_MAGIC, tar_header_gnu, sizeof(tar_header_gnu), header_check_tar, file_stat);
}

int header_check_tar(const unsigned char *buffer, const unsigned int, const unsigned int,
                     const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    const unsigned char chksum0 = buffer[TAR_CHKSUM];
    // The checksum is octal text that may be padded with blanks, so its first byte is whitespace
    // or a digit from 0 to 7.
    if (!isspace(chksum0) && !(chksum0 >= '0' && chksum0 <= '7'))
        return 0;
    // Each member has a header of its own, which would otherwise split the archive.
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_tar)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_tar.extension;
    file_recovery_new->min_filesize = 512;
    return 1;
}

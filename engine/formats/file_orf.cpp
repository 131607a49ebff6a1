// file_orf.cpp - Olympus raw pictures.  The IIRO form is a little-endian TIFF and takes
// its date and size from it.
#include "formats/file_orf.h"

#include "formats/file_accept.h"
#include "formats/file_tiff.h"

// Two signatures that differ only in their fourth byte lead to separate checks: one accepts on the
// signature alone, the other also takes a date from the header and leaves the end of the file to
// the TIFF file check.
static const unsigned char orf_iirs[8] = {'I', 'I', 'R', 'S', 0x08, 0x00, 0x00, 0x00};
static const unsigned char orf_iiro[8] = {'I', 'I', 'R', 'O', 0x08, 0x00, 0x00, 0x00};

// Defines the IIRS check that is registered below.
FILE_SIGNATURE_ONLY_CHECK(header_check_orf_IIRS, "orf")

int header_check_orf_IIRO(const unsigned char *buffer, const unsigned int buffer_size,
                          const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                          file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    file_accept(file_recovery_new, "orf");
    // The date is looked for only in the bytes at hand, so buffer_size goes along.
    file_recovery_new->time = static_cast<int32_t>(get_date_from_tiff_header(buffer, buffer_size));
    // No size is set here; the TIFF structure is followed once the file has been carved.
    file_recovery_new->file_check = &file_check_tiff;
    return 1;
}

void register_header_check_orf(file_stat_t *file_stat) {
    register_header_check(0, orf_iirs, sizeof(orf_iirs), &header_check_orf_IIRS, file_stat);
    register_header_check(0, orf_iiro, sizeof(orf_iiro), &header_check_orf_IIRO, file_stat);
}

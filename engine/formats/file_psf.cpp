// file_psf.cpp - Print Shop documents, sized by the big-endian length at 28.
#include "formats/file_psf.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Recognises Print Shop documents by a signature at 12 and takes their size from the header, so no
// data check is needed.
static const char psf_signature[] = "PSD5RDOC";

int header_check_psf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (buffer_size < 32)
        return 0;
    // The null test must come first. Only inside another document of this type does
    // header_ignored_adv decide whether the new header counts.
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_psf &&
        header_ignored_adv(file_recovery, file_recovery_new) == 0)
        return 0;
    // Widened before adding, so the sum cannot wrap; 1000 gives 1272.
    return file_accept_size(file_recovery_new, "psf", static_cast<uint64_t>(fb_be32(buffer, 28)) + 272);
}

void register_header_check_psf(file_stat_t *file_stat) {
    register_header_check(12, psf_signature, 8, &header_check_psf, file_stat);
}

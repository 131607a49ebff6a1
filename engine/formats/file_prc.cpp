// file_prc.cpp - PalmOS applications: a Palm database header of type "appl" whose
// modification number, application and sort info are zero.
#include "formats/file_prc.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char prc_header[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'p', 'p', 'l'};

#define PRC_MODIFICATION_DATE 40
#define PRC_UNIQUE_ID_SEED 68
// Palm dates count seconds from 1904-01-01.
#define PALM_EPOCH_TO_UNIX 2082844800u

int header_check_prc(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < PRC_UNIQUE_ID_SEED + 4 || fb_le32(buffer, PRC_UNIQUE_ID_SEED) != 0)
        return 0;
    file_accept(file_recovery_new, file_hint_prc.extension);
    // A date before 1970 or past what the 32-bit time holds stays unknown.
    const uint32_t palm = fb_be32(buffer, PRC_MODIFICATION_DATE);
    if (palm >= PALM_EPOCH_TO_UNIX && palm - PALM_EPOCH_TO_UNIX <= INT32_MAX)
        file_recovery_new->time = static_cast<int32_t>(palm - PALM_EPOCH_TO_UNIX);
    return 1;
}

void register_header_check_prc(file_stat_t *file_stat) {
    register_header_check(48, prc_header, sizeof(prc_header), &header_check_prc, file_stat);
}

// file_pst.h - personal folders, address books and mail stores of the mail client.
#pragma once

#include "carve/filegen.h"

// Declares one registration for three signatures and the header check behind each. The checks are
// independent of one another, and the carver calls the one whose signature matched.
void register_header_check_pst(file_stat_t *file_stat);
int header_check_pst(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Needs 128 bytes of buffer, as the length sits at 124.
int header_check_dbx(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Looks at no bytes itself; the signature match is the whole test.
int header_check_wab(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);

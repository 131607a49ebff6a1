// file_mdb.h - Access databases (Jet "mdb" and ACE "accdb").
#pragma once

#include "carve/filegen.h"

// Declares one registration function and one header check for each of the two database kinds, so
// that each can be registered without the other. The checks share the common header check
// parameter list.
void register_header_check_mdb(file_stat_t *file_stat);
void register_header_check_accdb(file_stat_t *file_stat);
int header_check_mdb(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
int header_check_accdb(const unsigned char *buffer, const unsigned int buffer_size,
                       const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                       file_recovery_t *file_recovery_new);

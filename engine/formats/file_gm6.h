// file_gm6.h - Game Maker 4.3 to 8.1 projects.
#pragma once

#include "carve/filegen.h"

// Declares one registration function and four header checks, one per extension. Registration ties
// each version's eight-byte signature to one of them, so the version has already chosen the
// extension when a check runs.
void register_header_check_gm6(file_stat_t *file_stat);
int header_check_gmd(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// Registered for version 600 alone: 0x258, stored as 58 02 at offset 4.
int header_check_gm6(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// Shared by four versions; 800, for example, is 0x320 and is matched as 20 03.
int header_check_gmk(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
int header_check_gm81(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);

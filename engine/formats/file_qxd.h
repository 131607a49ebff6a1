// file_qxd.h - QuarkXPress documents and projects.
#pragma once

#include "carve/filegen.h"

// Declares the registration, which ties one header check to documents and the other to projects;
// both accept on the signature alone and set only a minimum size.
void register_header_check_qxd(file_stat_t *file_stat);
int header_check_qxd(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
int header_check_qxp(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);

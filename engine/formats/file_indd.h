// file_indd.h - InDesign documents, sized from the newer of their two master pages and followed
// through the object streams behind the pages.
#pragma once

#include "carve/filegen.h"

void register_header_check_indd(file_stat_t *file_stat);
int header_check_indd(const unsigned char *buffer, const unsigned int buffer_size,
                      const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                      file_recovery_t *file_recovery_new);
void file_check_indd(file_recovery_t *file_recovery);

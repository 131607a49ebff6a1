// file_gz.h - gzip streams.  The start of the compressed data is inflated to tell
// compressed tar archives, XML, HTML and the documents of a few programs apart.
#pragma once

#include "carve/filegen.h"

void register_header_check_gz(file_stat_t *file_stat);
int header_check_gz(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// Puts the file name stored in the member header into the recorded name.
void file_rename_gz(file_recovery_t *file_recovery);
// The compression library's version text for the report.
const char *mv_zlib_version(void);

// file_exe.h - programs and libraries that begin with the DOS "MZ" header: PE images, 16-bit
// NE executables and DOS executables with a COFF image behind them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "carve/filegen.h"

void register_header_check_exe(file_stat_t *file_stat);
int header_check_exe(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Names a carved PE image after the OriginalFilename (else InternalName) of its version
// resource, read back from the recorded name.
void file_rename_pe_exe(file_recovery_t *file_recovery);
// Walks the resource tree of an open PE file from the directory at base + dir_start, at
// level 0 (type), 1 (name) or 2 (language); sections holds section_count 40-byte section
// headers.
void file_exe_ressource(FILE *file, const uint64_t base, const uint64_t dir_start,
                        const unsigned int type, const unsigned int level,
                        const unsigned char *sections, const unsigned int section_count,
                        file_recovery_t *file_recovery);
// Searches the version resource in buffer[0, end) for the string entry whose UTF-16LE key
// starts with needle (needle_len bytes); 0 when its value was given to the name, -1 when
// none was found.
int PEVersion_aux(file_recovery_t *file_recovery, const unsigned char *buffer,
                  const unsigned int end, const unsigned char *needle,
                  const unsigned int needle_len, const int force_ext);

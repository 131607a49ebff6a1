// file_zip.h - ZIP archives and the formats stored as ZIP archives: office documents
// (docx, xlsx, pptx, vsdx, OpenDocument and the older StarOffice forms), e-books, Java and
// browser packages and the files of a few other programs.
#pragma once

#include "carve/filegen.h"

// "PK" 03 04 and the spanning form "PK00PK" 03 04, both at offset 0.
void register_header_check_zip(file_stat_t *file_stat);
// Names the format from the first local entry; always accepts.
int header_check_zip(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// An archive that starts with the spanning marker "PK00"; always accepts, and the file
// check refuses it at that marker.
int header_check_winzip(const unsigned char *buffer, const unsigned int buffer_size,
                        const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                        file_recovery_t *file_recovery_new);
// Walks the records from the start of the file to the end of the central directory: the
// archive's length (its comment included) and the newest entry time, or size 0 with
// offset_error at the failing record and offset_ok after the last good record's signature.
void file_check_zip(file_recovery_t *file_recovery);
// Walks the file at the recorded name again to name the format from the member names, or
// a plain archive after its first member.
void file_rename_zip(file_recovery_t *file_recovery);
// Forgets what the last walk learnt of its archive (for tests; every walk sets it up anew).
void reset_zip_state(void);

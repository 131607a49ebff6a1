// file_pdf.h - PDF documents and Illustrator files saved as PDF.
#pragma once

#include "carve/filegen.h"

void register_header_check_pdf(file_stat_t *file_stat);
int header_check_pdf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Ends the document after its last "%EOF" and the line end that follows.
void file_check_pdf(file_recovery_t *file_recovery);
// A linearized document: exactly the length its linearization dictionary declares, with
// "%EOF" in its last 20 bytes.
void file_check_pdf_and_size(file_recovery_t *file_recovery);
// The file's time from the XMP creation date, when there is one.
void file_date_pdf(file_recovery_t *file_recovery);
// Puts the document's title into the recorded name.
void file_rename_pdf(file_recovery_t *file_recovery);

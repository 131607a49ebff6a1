// file_txt.h - text files: those that open with a known header line ("tx?"), every other
// text told apart by its content ("txt"), and SeeNez odorama files ("snz").  Also the two
// text measures that other units share: how long a run of UTF-8 text is, and its
// lower-case one-byte form.
#pragma once

#include "carve/filegen.h"

void register_header_check_fasttxt(file_stat_t *file_stat);
void register_header_check_txt(file_stat_t *file_stat);
void register_header_check_snz(file_stat_t *file_stat);

// How many leading bytes of buffer (at most buf_len) form acceptable UTF-8 text.
unsigned int UTFsize(const unsigned char *buffer, const unsigned int buf_len);
// Writes the lower-case one-byte form of buffer's leading text into buffer_lower (at most
// buf_len characters, then a zero; buffer_lower holds at least buf_len + 1 bytes) and
// returns how many input bytes that text used.
int UTF2Lat(unsigned char *buffer_lower, const unsigned char *buffer, const int buf_len);
// Whether the byte counts as text in one-byte (Latin-1 / Windows-1252) form.
bool txt_is_text_byte(const unsigned char c);

int header_check_fasttxt(const unsigned char *buffer, const unsigned int buffer_size,
                         const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                         file_recovery_t *file_recovery_new);
int header_check_txt(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
int header_check_snz(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);

// Text runs on while each block is text; the file ends at the first block that is not.
data_check_t data_check_txt(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
// As data_check_txt, and the file ends right after "</html>".
data_check_t data_check_html(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery);
data_check_t data_check_xml_utf8(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery);
data_check_t data_check_ttd(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
// A saved mail message: its announced length, then up to the property list's end.
void file_check_emlx(file_recovery_t *file_recovery);
// Name the file after its title.
void file_rename_html(file_recovery_t *file_recovery);
void file_rename_fods(file_recovery_t *file_recovery);

// Frees the process-wide conversion buffer (tests only).
void file_txt_reset(void);

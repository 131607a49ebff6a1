// file_doc.h - OLE2 compound files: older office documents and the files of many other
// programs that keep named streams inside one file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "carve/filegen.h"

void register_header_check_doc(file_stat_t *file_stat);
// Validates the compound-file header and picks the extension from the stream names of the
// directory (or, failing that, from texts in the buffer).
int header_check_doc(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// The size from the FAT (the last used sector), after a walk of the directory.
void file_check_doc(file_recovery_t *file_recovery);
// Names the file from its content: the first words of a Word or PowerPoint text, the title
// of the summary, and the extension from the stream names and the application name.
void file_rename_doc(file_recovery_t *file_recovery);

// The header fields that the size check and the naming use.
typedef struct {
    uint32_t uSectorShift;
    uint32_t sector_size;
    uint32_t num_FAT_blocks;
    uint32_t root_start_block;
    uint32_t miniSectorCutoff;
    uint32_t MiniFat_block;
    uint32_t csectMiniFat;
    uint32_t FAT_next_block;
    uint32_t num_extra_FAT_blocks;
    uint32_t difat[109];
} ole_header_t;

// The FAT of a compound file held in a stream of file_size bytes.  Only the entries of
// the sectors that lie inside the stream are kept (a chain that reaches a sector beyond
// them fails on its read first); the others are read, to find the last used entry, and
// dropped.
typedef struct {
    uint64_t entries;            // all entries: num_FAT_blocks * sector size / 4
    uint64_t last_used;          // highest entry from 1 on that is not free, 0 when none
    std::vector<uint32_t> fat;   // entries 0 up to min(entries, sectors in the stream)
} ole_fat_t;

// Reads the header from the start of the stream and applies the FAT-count tests; 0 when
// it holds, -1 otherwise.
int OLE_read_header(FILE *IN, ole_header_t *header);
// Loads the FAT through the header and DIFAT sectors; 0, or -1 when a seek or read fails
// or the DIFAT does not supply every FAT sector.
int OLE_load_FAT(FILE *IN, const ole_header_t *header, const uint64_t file_size, ole_fat_t *fat);
// len bytes of the stream whose chain starts at block_start, rounded up to whole sectors;
// false when a sector number is not below the FAT's entries or a seek or read fails.
bool OLE_read_stream(FILE *IN, const ole_fat_t *fat, const uint32_t uSectorShift, const uint32_t block_start,
                     const uint32_t len, std::vector<unsigned char> &out);
// Keeps the ASCII letters and digits (and, in UTF-16 text, the CJK ideographs U+4E00 to
// U+9FA5) among the first 32 bytes of content; 1 when any were kept.  namebuffer takes
// 33 bytes of 8-bit text or 17 UTF-16 units, zero-terminated.
int spfname(const int isUnicode, const unsigned char *content, void *namebuffer);
// Zero-terminated UTF-16 (a unit per character) to UTF-8, stopping once buf_size bytes or
// more are written; buf needs buf_size + 3 bytes.
void unicode_to_utf8(char *buf, const uint16_t *unicode, const unsigned int buf_size);
// The first text of a PowerPoint document: 1 when at least 32 bytes of text were collected
// into content (128 bytes), 0 when the records ran out first, -1 on a read failure or a
// refused record.
int readContent(FILE *file, const uint32_t start_block, const uint32_t size, unsigned char *content,
                unsigned int *content_len);

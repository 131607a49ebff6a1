// file_sig.h - the user signature file ("quarnelo.sig"): signatures that the user writes,
// one a line: an extension, an offset and the bytes found there.
#pragma once

#include "carve/filegen.h"

// One user signature.
typedef struct signature_struct {
    char *extension;   // owned copy
    unsigned char *sig; // owned copy
    uint32_t sig_size;  // at least 1
    uint32_t offset;
    struct signature_struct *next;
} signature_t;

// The signatures of the last index build, the last line read first.
extern signature_t *signatures;

// Finds, reads and parses the signature file and registers one signature per line.
void register_header_check_sig(file_stat_t *file_stat);
// Accepts when one of the user signatures matches (the newest first).
int header_check_sig(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Parses the text of a signature file (NUL-terminated) and registers its signatures.
void signature_parse(const char *text, file_stat_t *file_stat);
// Frees the user signatures (tests only: found files keep pointers to their extensions).
void free_signatures(void);

// file_key.cpp - Synology key files: 32 bytes that start with a fixed text.
#include "formats/file_key.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char key_header[] = "323382b3c4f1c6d2";

void register_header_check_key(file_stat_t *file_stat) {
    register_header_check(0, key_header, 16, &header_check_key, file_stat);
}

int header_check_key(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    return file_accept_size(file_recovery_new, file_hint_key.extension, 32);
}

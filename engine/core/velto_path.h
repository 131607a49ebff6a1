// velto_path.h - one listed path handed to the service.
#pragma once

#include <cstdint>

constexpr int32_t VELTO_PATH_ATTR_NONE = 0;
constexpr int32_t VELTO_PATH_ATTR_DIRECTORY = 0x10;
constexpr int32_t VELTO_PATH_ATTR_FILE = 0x80;
constexpr int32_t VELTO_PATH_ATTR_DELETED = 0x80000; // with DIRECTORY or FILE

typedef struct velto_path_struct {
    uint32_t path_no;
    int32_t path_attrs;
    char path_fullname[512];
    uint64_t path_size;     // bytes
    uint64_t last_modified; // seconds since 1970-01-01 UTC
    uint32_t inode;         // first cluster or MFT record number; 0 where none applies
} velto_path_t;

velto_path_t *new_velto_path(void);
void reset_velto_path(velto_path_t *path);
void free_velto_path(velto_path_t *path);

// velto_path.cpp - the path record.
#include "core/velto_path.h"

#include <cstdlib>
#include <cstring>

#include "core/common.h"

// Allocates, zeroes and frees path records; the name is stored inline, so one free releases the
// whole record.
velto_path_t *new_velto_path(void) {
    return static_cast<velto_path_t *>(MALLOC(sizeof(velto_path_t)));
}

void reset_velto_path(velto_path_t *path) {
    if (path != nullptr)
        memset(path, 0, sizeof(*path));
}

void free_velto_path(velto_path_t *path) {
    free(path);
}

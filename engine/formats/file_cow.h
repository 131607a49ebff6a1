// file_cow.h - QEMU copy-on-write images.
#pragma once

#include "carve/filegen.h"

void register_header_check_cow(file_stat_t *file_stat);

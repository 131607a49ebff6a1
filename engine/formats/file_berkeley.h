// file_berkeley.h - Berkeley DB hash and B-tree files (little-endian).
#pragma once

#include "carve/filegen.h"

void register_header_check_berkeley(file_stat_t *file_stat);

// file_stl.h - binary STL models: an 80-byte header text, a triangle count, 50 bytes per triangle.
#pragma once

#include "carve/filegen.h"

void register_header_check_stl(file_stat_t *file_stat);


// file_bld.h - Blender files, walked block by block up to their "ENDB" block.
#pragma once

#include "carve/filegen.h"

void register_header_check_blend(file_stat_t *file_stat);

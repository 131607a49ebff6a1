// file_dex.h - Dalvik executables, sized by their header.
#pragma once

#include "carve/filegen.h"

void register_header_check_dex(file_stat_t *file_stat);

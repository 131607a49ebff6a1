// file_caf.h - Core Audio files, walked chunk by chunk.
#pragma once

#include "carve/filegen.h"

void register_header_check_caf(file_stat_t *file_stat);

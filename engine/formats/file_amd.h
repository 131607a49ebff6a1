// file_amd.h - AlphaCAM drawings and tools.
#pragma once

#include "carve/filegen.h"

void register_header_check_amd(file_stat_t *file_stat);

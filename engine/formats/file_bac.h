// file_bac.h - Bacula backup volumes, walked block by block.
#pragma once

#include "carve/filegen.h"

void register_header_check_bac(file_stat_t *file_stat);

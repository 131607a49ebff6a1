// file_bdm.h - AVCHD index and movie object files.
#pragma once

#include "carve/filegen.h"

void register_header_check_bdm(file_stat_t *file_stat);

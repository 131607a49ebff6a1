// file_gho.h - Ghost disk images.
#pragma once

#include "carve/filegen.h"

// FE EF 01 at 0 (its header check is private to the unit).
void register_header_check_gho(file_stat_t *file_stat);

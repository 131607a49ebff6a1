// file_abr.h - Adobe brushes, walked block by block.
#pragma once

#include "carve/filegen.h"

void register_header_check_abr(file_stat_t *file_stat);

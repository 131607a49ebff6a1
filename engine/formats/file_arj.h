// file_arj.h - ARJ archives, sized by their header or ended by their end mark.
#pragma once

#include "carve/filegen.h"

void register_header_check_arj(file_stat_t *file_stat);

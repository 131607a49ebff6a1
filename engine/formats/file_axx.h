// file_axx.h - AxCrypt files, sized by their blocks at the end.
#pragma once

#include "carve/filegen.h"

void register_header_check_axx(file_stat_t *file_stat);

// file_dta.h - SPSS data.
#pragma once

#include "carve/filegen.h"

void register_header_check_dta(file_stat_t *file_stat);

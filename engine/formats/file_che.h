// file_che.h - Compucon EOS designs, sized by their blocks at the end.
#pragma once

#include "carve/filegen.h"

void register_header_check_che(file_stat_t *file_stat);

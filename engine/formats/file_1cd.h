// file_1cd.h - 1C:Enterprise 8 databases, sized by their page count.
#pragma once

#include "carve/filegen.h"

void register_header_check_1cd(file_stat_t *file_stat);

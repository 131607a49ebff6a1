// file_axp.h - Pinnacle Studio projects, ended by their closing tag.
#pragma once

#include "carve/filegen.h"

void register_header_check_axp(file_stat_t *file_stat);

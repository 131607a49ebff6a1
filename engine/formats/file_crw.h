// file_crw.h - Canon raw pictures (CIFF), ended by their closing bytes.
#pragma once

#include "carve/filegen.h"

void register_header_check_crw(file_stat_t *file_stat);

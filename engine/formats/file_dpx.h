// file_dpx.h - DPX pictures, sized by their file header.
#pragma once

#include "carve/filegen.h"

void register_header_check_dpx(file_stat_t *file_stat);

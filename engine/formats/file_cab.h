// file_cab.h - Microsoft cabinet archives, sized by their header.
#pragma once

#include "carve/filegen.h"

void register_header_check_cab(file_stat_t *file_stat);

// file_chm.h - compiled HTML help files, sized by their header.
#pragma once

#include "carve/filegen.h"

void register_header_check_chm(file_stat_t *file_stat);

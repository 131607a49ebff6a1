// file_au.h - Sun/NeXT audio, sized by its data offset and data size.
#pragma once

#include "carve/filegen.h"

void register_header_check_au(file_stat_t *file_stat);

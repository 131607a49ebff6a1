// file_aif.h - AIFF and AIFC sound, IFF ILBM pictures: FORM chunks sized by their length.
#pragma once

#include "carve/filegen.h"

void register_header_check_aif(file_stat_t *file_stat);

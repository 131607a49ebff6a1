// file_bpg.h - BPG pictures, sized by their picture data length.
#pragma once

#include "carve/filegen.h"

void register_header_check_bpg(file_stat_t *file_stat);

// file_als.h - Ableton Live sets, ended by their closing bytes.
#pragma once

#include "carve/filegen.h"

void register_header_check_als(file_stat_t *file_stat);

// file_d2s.h - Diablo II saved characters, sized by their header.
#pragma once

#include "carve/filegen.h"

void register_header_check_d2s(file_stat_t *file_stat);

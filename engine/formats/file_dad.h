// file_dad.h - DHAV video recordings, walked frame by frame.
#pragma once

#include "carve/filegen.h"

void register_header_check_dad(file_stat_t *file_stat);

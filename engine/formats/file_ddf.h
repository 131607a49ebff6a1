// file_ddf.h - DIDSON sonar data.
#pragma once

#include "carve/filegen.h"

void register_header_check_ddf(file_stat_t *file_stat);

// file_bkf.h - Windows backup files, ended by their last "SFMB" block.
#pragma once

#include "carve/filegen.h"

void register_header_check_bkf(file_stat_t *file_stat);

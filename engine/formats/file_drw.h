// file_drw.h - Pro/ENGINEER drawings, ended by "#END_OF_UGC".
#pragma once

#include "carve/filegen.h"

void register_header_check_drw(file_stat_t *file_stat);

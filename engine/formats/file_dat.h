// file_dat.h - Internet Explorer caches and Glavna Knjiga account data.
#pragma once

#include "carve/filegen.h"

void register_header_check_dat(file_stat_t *file_stat);

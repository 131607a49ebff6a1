// file_cwk.h - AppleWorks documents, ended by their closing bytes.
#pragma once

#include "carve/filegen.h"

void register_header_check_cwk(file_stat_t *file_stat);

// file_ace.h - ACE archives, checked block by block at the end.
#pragma once

#include "carve/filegen.h"

void register_header_check_ace(file_stat_t *file_stat);

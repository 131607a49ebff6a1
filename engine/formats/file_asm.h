// file_asm.h - Pro/ENGINEER assemblies, ended by "#END_OF_UGC".
#pragma once

#include "carve/filegen.h"

void register_header_check_asm(file_stat_t *file_stat);

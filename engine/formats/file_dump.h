// file_dump.h - dump/restore archives.
#pragma once

#include "carve/filegen.h"

void register_header_check_dump(file_stat_t *file_stat);

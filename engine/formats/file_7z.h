// file_7z.h - 7-Zip archives, sized by the next header's place in the start header.
#pragma once

#include "carve/filegen.h"

void register_header_check_7z(file_stat_t *file_stat);

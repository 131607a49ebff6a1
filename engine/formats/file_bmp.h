// file_bmp.h - BMP pictures, sized by their file header.
#pragma once

#include "carve/filegen.h"

void register_header_check_bmp(file_stat_t *file_stat);

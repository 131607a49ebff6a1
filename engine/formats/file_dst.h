// file_dst.h - Tajima embroidery designs, sized by their stitch count.
#pragma once

#include "carve/filegen.h"

void register_header_check_dst(file_stat_t *file_stat);

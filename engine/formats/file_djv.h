// file_djv.h - DjVu documents, sized by their FORM chunk.
#pragma once

#include "carve/filegen.h"

void register_header_check_djv(file_stat_t *file_stat);

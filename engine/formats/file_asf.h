// file_asf.h - ASF streams (wma, wmv), sized by their file properties object.
#pragma once

#include "carve/filegen.h"

void register_header_check_asf(file_stat_t *file_stat);

// file_xml.h - Symantec encrypted XML files.
#pragma once

#include "carve/filegen.h"

void register_header_check_xml(file_stat_t *file_stat);
// The file is named after the <filename> it holds.
void file_rename_xml(file_recovery_t *file_recovery);

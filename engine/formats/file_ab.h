// file_ab.h - Mac address books, walked record by record.
#pragma once

#include "carve/filegen.h"

void register_header_check_addressbook(file_stat_t *file_stat);

// file_iso.h - ISO 9660 images.
#pragma once

#include "carve/filegen.h"

// The primary volume descriptor at 32768 (its header check is private to the unit).
void register_header_check_iso(file_stat_t *file_stat);

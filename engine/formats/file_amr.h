// file_amr.h - AMR speech, walked frame by frame.
#pragma once

#include "carve/filegen.h"

void register_header_check_amr(file_stat_t *file_stat);

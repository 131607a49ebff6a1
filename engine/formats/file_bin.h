// file_bin.h - ticket files ("Ticket.bin"), sized by their header.
#pragma once

#include "carve/filegen.h"

void register_header_check_bin(file_stat_t *file_stat);

// file_steuer2014.h - Steuer 2014 and 2015 tax returns.
#pragma once

#include "carve/filegen.h"

// Declares the function that registers this format with the carver and the header check behind it,
// in the carver's common form.
void register_header_check_steuer(file_stat_t *file_stat);
int header_check_steuer(const unsigned char *buffer, const unsigned int buffer_size,
                        const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                        file_recovery_t *file_recovery_new);

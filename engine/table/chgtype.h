// chgtype.h - changing a partition's type from the command text.
#pragma once

#include "core/common.h"

// Reads a hexadecimal type from *current_cmd (leading commas skipped, moved to the next
// comma) and stores it through the partition's handler; a GPT partition takes it as a
// file-system kind through the whole-disk handler.  Logs the changed partition.
void change_part_type_cli(const disk_t *disk, partition_t *partition, char **current_cmd);

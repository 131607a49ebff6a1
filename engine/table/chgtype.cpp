// chgtype.cpp - changing a partition's type from the command text.
#include "table/chgtype.h"

#include <cstring>

#include "core/log.h"
#include "disk/log_part.h"
#include "table/partnone.h"

// Parses a type from the command text and stores it through a partition handler. The pointer moves
// past the number even when the handler has no setter, so the next command starts in the right
// place; a missing partition or text returns before anything is consumed.
void change_part_type_cli(const disk_t *disk, partition_t *partition, char **current_cmd) {
    if (partition == nullptr || current_cmd == nullptr || *current_cmd == nullptr)
        return;
    while (**current_cmd == ',')
        (*current_cmd)++;
    unsigned int part_type = 0;
    // Each digit moves the earlier ones up by four bits: "83" gives 8 * 16 + 3 = 131. Text without
    // a hexadecimal digit leaves 0.
    for (;; (*current_cmd)++) {
        const char c = **current_cmd;
        if (c >= '0' && c <= '9')
            part_type = part_type * 16 + static_cast<unsigned int>(c - '0');
        else if (c >= 'a' && c <= 'f')
            part_type = part_type * 16 + static_cast<unsigned int>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            part_type = part_type * 16 + static_cast<unsigned int>(c - 'A' + 10);
        else
            break;
    }
    while (**current_cmd != ',' && **current_cmd != '\0')
        (*current_cmd)++;
    const arch_fnct_t *arch = partition->arch;
    if (arch != nullptr && arch->part_name_option != nullptr && strcmp(arch->part_name_option, "partition_gpt") == 0) {
        partition->arch = &arch_none;
        arch_none.set_part_type(partition, part_type);
        // Restored before logging, so that log_partition sees the partition under its own handler.
        partition->arch = arch;
    } else if (arch != nullptr && arch->set_part_type != nullptr) {
        arch->set_part_type(partition, part_type);
    }
    log_info("Change partition type:\n");
    log_partition(disk, partition);
}

// file_pcb.cpp - PCB Wizard designs: "Dsg" 00 0A "d" 0A 00, at least those eight bytes.
#include "formats/file_pcb.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char pcb_header[8] = {'D', 's', 'g', 0x00, 0x0A, 'd', 0x0A, 0x00};

int header_check_pcb(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_pcb.extension);
    file_recovery_new->min_filesize = sizeof(pcb_header);
    return 1;
}

void register_header_check_pcb(file_stat_t *file_stat) {
    register_header_check(0, pcb_header, sizeof(pcb_header), &header_check_pcb, file_stat);
}

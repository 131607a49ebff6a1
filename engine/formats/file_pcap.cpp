// file_pcap.cpp - tcpdump captures (little-endian, version 1 or 2).
#include "formats/file_pcap.h"

#include "carve/file_list.h"

// Accepts a capture on its first six bytes alone: the four-byte magic in little-endian order and a
// major version of 1 or 2. Both signatures lead to the same check, which reads nothing from the
// buffer.
static const unsigned char pcap_header_v1[6] = {0xD4, 0xC3, 0xB2, 0xA1, 0x01, 0x00};
static const unsigned char pcap_header_v2[6] = {0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x00};

void register_header_check_pcap(file_stat_t *file_stat) {
    register_header_check(0, pcap_header_v1, sizeof(pcap_header_v1), header_check_pcap,
                          file_stat);
    register_header_check(0, pcap_header_v2, sizeof(pcap_header_v2), header_check_pcap,
                          file_stat);
}

// Sets only the extension, so no size or end check comes from here.
int header_check_pcap(const unsigned char *, const unsigned int, const unsigned int,
                      const file_recovery_t *, file_recovery_t *file_recovery_new) {
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_pcap.extension;
    return 1;
}

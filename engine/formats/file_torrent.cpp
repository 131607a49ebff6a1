// file_torrent.cpp - BitTorrent metainfo files: a bencoded dictionary that opens with its
// "announce" key, whose value's length follows.
#include "formats/file_torrent.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char torrent_header[] = "d8:announce";

void register_header_check_torrent(file_stat_t *file_stat) {
    register_header_check(0, torrent_header, sizeof(torrent_header) - 1, &header_check_torrent, file_stat);
}

int header_check_torrent(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                         const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 12 || buffer[11] < '0' || buffer[11] > '9')
        return 0;
    return file_accept(file_recovery_new, file_hint_torrent.extension);
}

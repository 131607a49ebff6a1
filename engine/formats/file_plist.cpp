// file_plist.cpp - Apple binary property lists: the signature alone, no end of their own.
#include "formats/file_plist.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char plist_header[8] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};

int header_check_plist(const unsigned char *, const unsigned int, const unsigned int,
                       const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    // QuickBooks and SQLite files hold property lists: one inside them starts no file
    // unless the file in progress already ends before it.
    if (file_recovery->file_stat != nullptr &&
        (file_recovery->file_stat->file_hint == &file_hint_qbb || file_recovery->file_stat->file_hint == &file_hint_sqlite) &&
        header_ignored_adv(file_recovery, file_recovery_new) == 0)
        return 0;
    return file_accept(file_recovery_new, file_hint_plist.extension);
}

void register_header_check_plist(file_stat_t *file_stat) {
    register_header_check(0, plist_header, sizeof(plist_header), &header_check_plist, file_stat);
}

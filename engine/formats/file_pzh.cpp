// file_pzh.cpp - Presto documents: a version mark at 2500, the document's text from 2510 on,
// which names the found file.
#include "formats/file_pzh.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Finds documents by ten bytes deep inside them, at 2500, and accepts them without further tests.
// The header check installs the rename, which later reads the start of the recovered file again to
// get the text.
static const unsigned int PZH_MARK_OFFSET = 2500;
static const unsigned int PZH_TEXT_OFFSET = 2510;
static const unsigned int PZH_TEXT_SIZE = 512;

// These ten bytes fill 2500 to 2509, so the text follows them directly.
static const unsigned char pzh_header[10] = {0x00, 0x00, 0x01, '8', '.', '0', 0x00, 0x02, 0x05, 0x03};

int header_check_pzh(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_pzh.extension);
    file_recovery_new->min_filesize = PZH_TEXT_OFFSET;
    file_recovery_new->file_rename = &file_rename_pzh;
    return 1;
}

void file_rename_pzh(file_recovery_t *file_recovery) {
    unsigned char buffer[PZH_TEXT_OFFSET + PZH_TEXT_SIZE];
    const size_t count = file_read_recorded(file_recovery, buffer, sizeof(buffer));
    // Without text there is no renaming, and the subtraction below cannot wrap. A read of 2600
    // bytes leaves 90 for the name.
    if (count <= PZH_TEXT_OFFSET)
        return;
    file_rename(file_recovery, buffer + PZH_TEXT_OFFSET, static_cast<int>(count - PZH_TEXT_OFFSET), 0,
                file_hint_pzh.extension, 0);
}

void register_header_check_pzh(file_stat_t *file_stat) {
    register_header_check(PZH_MARK_OFFSET, pzh_header, sizeof(pzh_header), &header_check_pzh, file_stat);
}

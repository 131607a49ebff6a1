// file_sql.cpp - SQLite databases ("SQLite format 3").  The header gives the page size and,
// when it is current (its change counter equals its version-valid-for number), the page
// count: the database is then exactly that many pages long.
#include "formats/file_sql.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char sqlite_header[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                'o', 'r', 'm', 'a', 't', ' ', '3', 0x00};

void register_header_check_sqlite(file_stat_t *file_stat) {
    register_header_check(0, sqlite_header, sizeof(sqlite_header), &header_check_sqlite, file_stat);
}

int header_check_sqlite(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                        const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 100)
        return 0;
    const uint32_t field = fb_be16(buffer, 16);
    const uint32_t page_size = field == 1 ? 65536 : field;
    if (page_size < 512 || (page_size & (page_size - 1)) != 0)
        return 0;
    const uint32_t pages = fb_be32(buffer, 28);
    if (pages != 0 && fb_be32(buffer, 24) == fb_be32(buffer, 92)) {
        file_accept_size(file_recovery_new, file_hint_sqlite.extension, static_cast<uint64_t>(page_size) * pages);
    } else {
        file_accept(file_recovery_new, file_hint_sqlite.extension);
    }
    file_recovery_new->min_filesize = 100;
    return 1;
}

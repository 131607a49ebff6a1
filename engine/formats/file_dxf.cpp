// file_dxf.cpp - DXF drawings: text sections ended by an EOF line.  The data check stops at
// the first line feed followed by "EOF"; the file check ends the file after the last one
// and the line end that follows it.
#include "formats/file_dxf.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

namespace {

const unsigned char dxf_eof[4] = {'\n', 'E', 'O', 'F'};

} // namespace

void register_header_check_dxf(file_stat_t *file_stat) {
    register_header_check(0, "  0\nSECTION", 11, &header_check_dxf, file_stat);
    register_header_check(0, "  0\r\nSECTION", 12, &header_check_dxf, file_stat);
    register_header_check(0, "999\ndxflib", 10, &header_check_dxf, file_stat);
    register_header_check(0, "999\r\ndxflib", 11, &header_check_dxf, file_stat);
}

int header_check_dxf(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_dxf.extension);
    file_recovery_new->file_check = &file_check_dxf;
    if (file_recovery_new->blocksize > 2)
        file_recovery_new->data_check = &data_check_dxf;
    return 1;
}

data_check_t data_check_dxf(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const unsigned int half = buffer_size / 2;
    // From three bytes before the current block, so that an EOF line split across the
    // two blocks is found.
    for (unsigned int i = half >= 3 ? half - 3 : 0; i + sizeof(dxf_eof) <= buffer_size; i++) {
        if (buffer[i] == '\n' && memcmp(buffer + i, dxf_eof, sizeof(dxf_eof)) == 0) {
            file_recovery->calculated_file_size = file_recovery->file_size + i + sizeof(dxf_eof) - half;
            return DC_STOP;
        }
    }
    file_recovery->calculated_file_size = file_recovery->file_size + half;
    return DC_CONTINUE;
}

void file_check_dxf(file_recovery_t *file_recovery) {
    file_search_footer(file_recovery, dxf_eof, sizeof(dxf_eof), 0);
    if (file_recovery->file_size > 0)
        file_allow_nl(file_recovery, NL_BARENL | NL_CRLF);
}

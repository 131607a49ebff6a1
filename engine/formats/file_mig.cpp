// file_mig.cpp - Windows migration backups: a header, then "MRTS" stream records from
// offset 52, each 24 header bytes followed by its data.
#include "formats/file_mig.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_bytes.h"

static const unsigned char mig_header[8] = {'1', 'g', 'i', 'M', 0x02, 0x00, 0x00, 0x00};
static const unsigned char mig_stream_magic[4] = {'M', 'R', 'T', 'S'};

// A stream record header: magic, name size, data size (at 8), three unknown fields.
#define MIG_FIRST_STREAM 52
#define MIG_STREAM_HEADER 24

void register_header_check_mig(file_stat_t *file_stat) {
    register_header_check(0, mig_header, sizeof(mig_header), header_check_mig, file_stat);
}

int header_check_mig(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    if (buffer_size < MIG_FIRST_STREAM + 4 ||
        memcmp(buffer + MIG_FIRST_STREAM, mig_stream_magic, sizeof(mig_stream_magic)) != 0)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_mig.extension;
    file_recovery_new->file_check = &file_check_mig;
    return 1;
}

void file_check_mig(file_recovery_t *file_recovery) {
    uint64_t offset = MIG_FIRST_STREAM;
    file_recovery->file_size = 0;
    // Each step moves at least one record header forward; reads past the end come back
    // short and end the walk.
    while (true) {
        unsigned char header[MIG_STREAM_HEADER];
        if (my_fseek(file_recovery->handle, static_cast<int64_t>(offset), SEEK_SET) < 0)
            return;
        const size_t read = fread(header, 1, sizeof(header), file_recovery->handle);
        if (read < 8)
            return;
        if (read < sizeof(header) ||
            memcmp(header, mig_stream_magic, sizeof(mig_stream_magic)) != 0) {
            file_recovery->file_size = offset + 8;
            return;
        }
        const uint64_t step = fb_le32(header, 8) + static_cast<uint64_t>(MIG_STREAM_HEADER);
        const uint64_t next = fb_next(offset, step);
        if (next == 0)
            return;
        offset = next;
    }
}

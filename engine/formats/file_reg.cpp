// file_reg.cpp - Windows registry hives: NT "regf" hives (time from the header) and 9x
// "CREG" files.
#include "formats/file_reg.h"

#include "carve/file_list.h"
#include "core/common.h"
#include "formats/file_bytes.h"

// Recognises both kinds of hive by a four-byte signature, each with its own header check that
// tests one thing more before accepting. Neither check sets a size, only a minimum of 4096 bytes;
// the NT one also sets the time.
static const unsigned char reg_nt_header[4] = {'r', 'e', 'g', 'f'};
static const unsigned char reg_9x_header[4] = {'C', 'R', 'E', 'G'};

void register_header_check_reg(file_stat_t *file_stat) {
    register_header_check(0, reg_nt_header, sizeof(reg_nt_header), header_check_reg_nt,
                          file_stat);
    register_header_check(0, reg_9x_header, sizeof(reg_9x_header), header_check_reg_9x,
                          file_stat);
}

int header_check_reg_nt(const unsigned char *buffer, const unsigned int buffer_size,
                        const unsigned int, const file_recovery_t *,
                        file_recovery_t *file_recovery_new) {
    // Only 0 and 1 are accepted in the field at 28, whose last byte makes 32 bytes necessary.
    if (buffer_size < 32 || fb_le32(buffer, 28) > 1)
        return 0;
    // The low half of the 64-bit NTFS time is at 12, the high half at 16.
    const uint64_t modified = static_cast<uint64_t>(fb_le32(buffer, 12)) |
                              (static_cast<uint64_t>(fb_le32(buffer, 16)) << 32);
    // The reset comes before the fields are set, so that it cannot undo them.
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_reg.extension;
    file_recovery_new->min_filesize = 4096;
    file_recovery_new->time = mv_ntfs2utc(static_cast<int64_t>(modified));
    return 1;
}

int header_check_reg_9x(const unsigned char *buffer, const unsigned int buffer_size,
                        const unsigned int, const file_recovery_t *,
                        file_recovery_t *file_recovery_new) {
    if (buffer_size < 12)
        return 0;
    const uint64_t rgdb_offset = fb_le32(buffer, 8);
    // The second mark must lie wholly in the buffer. The offset is 64 bits wide, so adding 4 to
    // 0xFFFFFFFE cannot wrap past this test.
    if (rgdb_offset + 4 > buffer_size || fb_le32(buffer, rgdb_offset) != 0x42444752) // "RGDB"
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_reg.extension;
    file_recovery_new->min_filesize = 4096;
    return 1;
}

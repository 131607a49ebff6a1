// file_qbb.cpp - bookkeeping company files and their backups.  A backup starts with a
// chain of 8-byte record headers (magic 0x8645, type, data length); its type-2 record
// gives the size of the data behind the chain and the company's title.
#include "formats/file_qbb.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Recognises backups by their record chain and company files by one of two signatures, each with a
// second mark further on. For a backup, the header check walks the chain in the buffer to work out
// the size, and installs a rename that walks it again in the recovered file to find the title. The
// company files get no rename, and only the first kind gets a size.
#define QBB_MAGIC 0x8645
// Bytes of a type-2 record that come before its title: the 8-byte header and 22 bytes of data, the
// last two being the title's length.
#define QBB_HEADER02_SIZE 30u

// Both signatures are a type-0 record with 6 bytes of data, and differ in the first data word, at
// 6: 2 here, 1 for "qbmb".
static const unsigned char qbb_signature_qbb[8] = {0x45, 0x86, 0x00, 0x00, 0x06, 0x00, 0x02, 0x00};
static const unsigned char qbb_signature_qbmb[8] = {0x45, 0x86, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00};
static const unsigned char qbw_signature[4] = {'V', 0x00, 0x00, 0x00};
static const unsigned char qbw2_signature[4] = {0x5E, 0xBA, 0x7A, 0xDA};

void register_header_check_qbb(file_stat_t *file_stat) {
    register_header_check(0, qbb_signature_qbb, sizeof(qbb_signature_qbb), header_check_qbb, file_stat);
    register_header_check(0, qbb_signature_qbmb, sizeof(qbb_signature_qbmb), header_check_qbb, file_stat);
    register_header_check(4, qbw_signature, sizeof(qbw_signature), header_check_qbw, file_stat);
    register_header_check(20, qbw2_signature, sizeof(qbw2_signature), header_check_qbw2, file_stat);
}

static uint16_t qbb_magic(const unsigned char *p, const uint64_t off) { return fb_le16(p, off); }
static uint16_t qbb_type(const unsigned char *p, const uint64_t off) { return fb_le16(p, off + 2); }
// The record's whole length: its header and its data.
static uint64_t qbb_record_size(const unsigned char *p, const uint64_t off) {
    return static_cast<uint64_t>(fb_le16(p, off + 4)) + 8;
}

int header_check_qbb(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The first record takes 8 + 6 = 14 bytes, so the second one's magic must stand at 14.
    if (buffer_size <= QBB_HEADER02_SIZE || buffer[14] != 0x45 || buffer[15] != 0x86)
        return 0;
    uint64_t offset = 0;
    uint64_t data_size = 0;
    bool found = false;
    // The bound keeps reads up to offset + 29 inside the buffer. Each record counts at least 8
    // bytes, so the walk moves on even when a data length is 0.
    while (offset + QBB_HEADER02_SIZE < buffer_size && qbb_magic(buffer, offset) == QBB_MAGIC) {
        if (qbb_type(buffer, offset) == 2) {
            // A later type-2 record replaces the size found earlier, whereas the rename stops at
            // the first.
            data_size = fb_le32(buffer, offset + 14);
            found = true;
        }
        offset += qbb_record_size(buffer, offset);
    }
    if (!found)
        return 0;
    // With a type-2 record of 60 data bytes at 14 and no magic after it, the chain ends at 14 + 68
    // = 82; a data size of 1000 then gives 1082.
    file_accept_size(file_recovery_new, fb_le16(buffer, 6) == 1 ? "qbmb" : file_hint_qbb.extension,
                     offset + data_size);
    file_recovery_new->file_rename = &file_rename_qbb;
    return 1;
}

void file_rename_qbb(file_recovery_t *file_recovery) {
    unsigned char buffer[4096];
    const size_t read = file_read_recorded(file_recovery, buffer, sizeof(buffer));
    uint64_t offset = 0;
    while (offset + QBB_HEADER02_SIZE < read) {
        if (qbb_magic(buffer, offset) != QBB_MAGIC)
            return;
        const uint64_t record_size = qbb_record_size(buffer, offset);
        if (qbb_type(buffer, offset) == 2) {
            const uint16_t title_len = fb_le16(buffer, offset + 28);
            // The title must fit in its record, and the record in what was read: a title of 20
            // bytes needs a record of at least 50.
            if (record_size >= static_cast<uint64_t>(title_len) + QBB_HEADER02_SIZE && offset + record_size <= read)
                file_rename(file_recovery, buffer + offset + QBB_HEADER02_SIZE, title_len, 0, nullptr, 1);
            return;
        }
        offset += record_size;
    }
}

int header_check_qbw(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 100 || buffer[96] != 'M' || buffer[97] != 'A' || buffer[98] != 'U' || buffer[99] != 'I')
        return 0;
    // The count at 52 is one less than the number of 1024-byte units: 99 gives 102400 bytes.
    // Widening it first keeps 0xFFFFFFFF + 1 from wrapping to 0.
    return file_accept_size(file_recovery_new, "qbw", (static_cast<uint64_t>(fb_le32(buffer, 52)) + 1) * 1024);
}

int header_check_qbw2(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                      const file_recovery_t *, file_recovery_t *file_recovery_new) {
    static const unsigned char sybase[6] = {'S', 'y', 'b', 'a', 's', 'e'};
    if (buffer_size < 2170 + sizeof(sybase))
        return 0;
    for (unsigned int i = 0; i < sizeof(sybase); i++)
        if (buffer[2170 + i] != sybase[i])
            return 0;
    return file_accept(file_recovery_new, "qbw");
}

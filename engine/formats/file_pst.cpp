// file_pst.cpp - personal folders ("!BDN", ANSI or Unicode form), mail stores and address
// books.  Folders and mail stores give their length in the header.
#include "formats/file_pst.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Recognises three kinds of mail client files, each with its own signature and header check.
// Personal folders and mail stores are accepted with the length read from their header, and are
// refused when that length is implausibly small. Address books are accepted on the signature alone
// and get no size.
static const unsigned char pst_signature[4] = {'!', 'B', 'D', 'N'};
static const unsigned char dbx_signature[4] = {0xCF, 0xAD, 0x12, 0xFE};
static const unsigned char wab_signature[16] = {0x9C, 0xCB, 0xCB, 0x8D, 0x13, 0x75, 0xD2, 0x11,
                                                0x91, 0x58, 0x00, 0xC0, 0x4F, 0x79, 0x56, 0xA4};

void register_header_check_pst(file_stat_t *file_stat) {
    register_header_check(0, pst_signature, sizeof(pst_signature), header_check_pst, file_stat);
    register_header_check(0, dbx_signature, sizeof(dbx_signature), header_check_dbx, file_stat);
    register_header_check(0, wab_signature, sizeof(wab_signature), header_check_wab, file_stat);
}

int header_check_pst(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The furthest field read is the upper half of the Unicode length, at 188 to 191.
    if (buffer_size < 192)
        return 0;
    // Byte 10 selects the form, and with it the place and width of the length; any value other
    // than 14 or 15 is read as Unicode.
    if (buffer[10] == 14 || buffer[10] == 15) {
        // ANSI form: a 32-bit length.
        const uint32_t size = fb_le32(buffer, 168);
        if (size <= 460)
            return 0;
        return file_accept_size(file_recovery_new, file_hint_pst.extension, size);
    }
    // Unicode form: a 64-bit length.
    const uint64_t size = (static_cast<uint64_t>(fb_le32(buffer, 188)) << 32) | fb_le32(buffer, 184);
    if (size <= 512)
        return 0;
    return file_accept_size(file_recovery_new, file_hint_pst.extension, size);
}

int header_check_dbx(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 128)
        return 0;
    const uint32_t size = fb_le32(buffer, 124);
    // A store shorter than 128 bytes could not even hold its own length field.
    if (size < 128)
        return 0;
    return file_accept_size(file_recovery_new, "dbx", size);
}

int header_check_wab(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    return file_accept(file_recovery_new, "wab");
}

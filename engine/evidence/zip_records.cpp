// zip_records.cpp - the records of a ZIP archive read from bytes (see zip_records.h).
#include "evidence/zip_records.h"

#include "fs/fs_bytes.h"

namespace zip_records {

namespace {

// Whether the n bytes at p hold a record of size fixed bytes with the given signature.
bool holds(const unsigned char *p, const size_t n, const size_t fixed, const uint32_t signature) {
    // The order of the tests matters: a null p or a short buffer is turned down before fs_le32
    // reads the signature. The readers below rely on it, since each takes its fields from offsets
    // that end within fixed.
    return p != nullptr && n >= fixed && fs_le32(p, 0) == signature;
}

} // namespace

uint32_t signature_of(const unsigned char *p) { return fs_le32(p, 0); }

// A false return leaves *h untouched, so the caller may use the fields only after true.
bool read_local_header(const unsigned char *p, const size_t n, local_header *h) {
    if (!holds(p, n, LOCAL_SIZE, LOCAL_HEADER))
        return false;
    h->flags = fs_le16(p, 6);
    h->method = fs_le16(p, 8);
    h->time = fs_le16(p, 10);
    h->date = fs_le16(p, 12);
    h->crc = fs_le32(p, 14);
    h->packed = fs_le32(p, 18);
    h->plain = fs_le32(p, 22);
    h->name_length = fs_le16(p, 26);
    h->extra_length = fs_le16(p, 28);
    return true;
}

bool read_central_entry(const unsigned char *p, const size_t n, central_entry *c) {
    if (!holds(p, n, CENTRAL_SIZE, CENTRAL_HEADER))
        return false;
    c->flags = fs_le16(p, 8);
    c->method = fs_le16(p, 10);
    c->time = fs_le16(p, 12);
    c->date = fs_le16(p, 14);
    c->crc = fs_le32(p, 16);
    c->packed = fs_le32(p, 20);
    c->plain = fs_le32(p, 24);
    c->name_length = fs_le16(p, 28);
    c->extra_length = fs_le16(p, 30);
    c->comment_length = fs_le16(p, 32);
    c->disk = fs_le16(p, 34);
    c->local = fs_le32(p, 42);
    return true;
}

bool read_descriptor(const unsigned char *p, const size_t n, const bool with_signature, const bool wide,
                     descriptor *d) {
    if (p == nullptr || n < descriptor_length(with_signature, wide) ||
        (with_signature && fs_le32(p, 0) != DESCRIPTOR))
        return false;
    // With the signature skipped, one set of offsets serves both forms. The wide form's plain size
    // ends at v + 20, which is p + 24 when signed, just what descriptor_length asked for.
    const unsigned char *v = p + (with_signature ? 4 : 0);
    d->crc = fs_le32(v, 0);
    d->packed = wide ? fs_le64(v, 4) : fs_le32(v, 4);
    d->plain = wide ? fs_le64(v, 12) : fs_le32(v, 8);
    return true;
}

// An early return still hands back a zip64 field found before the bad one, with whole left false.
// An empty block is whole. The result points into block, which must outlive it.
extra_block walk_extra(const unsigned char *block, const size_t n) {
    extra_block x;
    size_t at = 0;
    while (at < n) {
        if (n - at < 4)
            return x;
        const size_t length = fs_le16(block, at + 2);
        // Comparing with what is left, rather than adding to at, cannot wrap, because the test
        // above ensures 4 bytes remain. With n = 20 and at = 0, a length of 16 fits and 17 does
        // not.
        if (length > n - at - 4)
            return x;
        if (x.zip64 == nullptr && fs_le16(block, at) == ZIP64_TAG) {
            x.zip64 = block + at + 4;
            x.zip64_length = length;
        }
        at += 4 + length;
    }
    x.whole = true;
    return x;
}

bool take_zip64(const extra_block &x, const bool local_header, wide_values *v) {
    if (x.zip64 == nullptr)
        return true;
    const bool both = local_header && x.zip64_length >= 16;
    // The needs are settled before any value is overwritten. The offset is tested for local
    // headers too, so v->local must hold something other than IN_ZIP64 when none is wanted.
    const bool need[3] = {both || v->plain == IN_ZIP64, both || v->packed == IN_ZIP64, v->local == IN_ZIP64};
    uint64_t *const value[3] = {&v->plain, &v->packed, &v->local};
    size_t q = 0;
    for (int k = 0; k < 3; k++) {
        if (!need[k])
            continue;
        // q never passes zip64_length, so the subtraction cannot wrap. In a central entry with
        // plain 100 and the other two IN_ZIP64, packed comes from byte 0 and local from byte 8; an
        // 8-byte field gives packed, then fails.
        if (x.zip64_length - q < 8)
            return false;
        *value[k] = fs_le64(x.zip64, (unsigned int)q);
        q += 8;
    }
    return true;
}

bool read_zip64_end_record(const unsigned char *p, const size_t n, zip64_end_record *e) {
    if (!holds(p, n, ZIP64_END_SIZE, ZIP64_END_RECORD))
        return false;
    e->record_size = fs_le64(p, 4);
    e->disk = fs_le32(p, 16);
    e->directory_disk = fs_le32(p, 20);
    e->disk_entries = fs_le64(p, 24);
    e->entries = fs_le64(p, 32);
    e->directory_size = fs_le64(p, 40);
    e->directory = fs_le64(p, 48);
    return true;
}

bool read_zip64_locator(const unsigned char *p, const size_t n, zip64_locator *l) {
    if (!holds(p, n, ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR))
        return false;
    l->record_disk = fs_le32(p, 4);
    l->record = fs_le64(p, 8);
    l->disks = fs_le32(p, 16);
    return true;
}

bool read_end_record(const unsigned char *p, const size_t n, end_record *e) {
    if (!holds(p, n, END_SIZE, END_RECORD))
        return false;
    e->disk = fs_le16(p, 4);
    e->directory_disk = fs_le16(p, 6);
    e->disk_entries = fs_le16(p, 8);
    e->entries = fs_le16(p, 10);
    e->directory_size = fs_le32(p, 12);
    e->directory = fs_le32(p, 16);
    // The length is reported as stored; the comment itself may run past n.
    e->comment_length = fs_le16(p, 20);
    return true;
}

bool read_digital_signature(const unsigned char *p, const size_t n, uint16_t *data_length) {
    if (!holds(p, n, SIGNATURE_SIZE, DIGITAL_SIGNATURE))
        return false;
    *data_length = fs_le16(p, 4);
    return true;
}

} // namespace zip_records

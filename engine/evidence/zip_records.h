// zip_records.h - the records of a ZIP archive read from bytes, for the carving walk
// (formats/file_zip.cpp) and the whole-file check (check_zip.cpp): the local header, the
// data descriptor, the central directory entry, the extra block and its zip64 field, the
// zip64 end record and its locator, the digital signature and the end record.
//
// Each reader takes the bytes at a record's start (its signature first, where it has one)
// and how many of them the caller holds: it reads a field only inside those bytes, and
// answers false when they are fewer than the record's fixed part or the signature is
// another record's. What a field's value may be (a size, an offset inside the file) is for
// the caller, who knows the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip_records {

constexpr uint32_t LOCAL_HEADER = 0x04034B50;     // "PK" 03 04
constexpr uint32_t DESCRIPTOR = 0x08074B50;       // "PK" 07 08
constexpr uint32_t CENTRAL_HEADER = 0x02014B50;   // "PK" 01 02
constexpr uint32_t DIGITAL_SIGNATURE = 0x05054B50; // "PK" 05 05
constexpr uint32_t ZIP64_END_RECORD = 0x06064B50; // "PK" 06 06
constexpr uint32_t ZIP64_LOCATOR = 0x07064B50;    // "PK" 06 07
constexpr uint32_t END_RECORD = 0x06054B50;       // "PK" 05 06

// The general purpose flags.
constexpr uint16_t ENCRYPTED = 0x0001;
constexpr uint16_t HAS_DESCRIPTOR = 0x0008; // the CRC-32 and sizes follow the data
constexpr uint16_t UTF8_TEXT = 0x0800;      // the name and comment are UTF-8

// A 32-bit size or offset of this value stands for the one in the zip64 field.
constexpr uint32_t IN_ZIP64 = 0xFFFFFFFF;
constexpr uint16_t ZIP64_TAG = 1;

// The fixed parts, signature included.
constexpr size_t LOCAL_SIZE = 30;
constexpr size_t CENTRAL_SIZE = 46;
constexpr size_t END_SIZE = 22;
constexpr size_t ZIP64_END_SIZE = 56; // the 12 bytes before the fields the record size counts, and 44
constexpr size_t ZIP64_END_FIELDS = 44;
constexpr size_t ZIP64_LOCATOR_SIZE = 20;
constexpr size_t SIGNATURE_SIZE = 6;
// The end record and the longest comment it can give.
constexpr size_t END_WITH_COMMENT = END_SIZE + 0xFFFF;

// The signature at p (4 bytes there).
uint32_t signature_of(const unsigned char *p);

struct local_header {
    uint16_t flags, method, time, date;
    uint32_t crc;
    uint32_t packed, plain; // as the header gives them (IN_ZIP64: in the zip64 field)
    uint16_t name_length, extra_length;
    uint64_t length() const { return LOCAL_SIZE + (uint64_t)name_length + extra_length; }
};
bool read_local_header(const unsigned char *p, size_t n, local_header *h);

struct central_entry {
    uint16_t flags, method, time, date;
    uint32_t crc;
    uint32_t packed, plain; // as the entry gives them (IN_ZIP64: in the zip64 field)
    uint16_t name_length, extra_length, comment_length;
    uint16_t disk;
    uint32_t local; // the offset of the member's local header (IN_ZIP64: in the zip64 field)
    uint64_t length() const { return CENTRAL_SIZE + (uint64_t)name_length + extra_length + comment_length; }
};
bool read_central_entry(const unsigned char *p, size_t n, central_entry *c);

// A data descriptor in one of its four forms: with its signature or without it, with
// 4-byte sizes or with the 8-byte sizes of zip64.
struct descriptor {
    uint32_t crc;
    uint64_t packed, plain;
};
// The bytes of a form: 12, 16, 20 or 24.
constexpr size_t descriptor_length(const bool with_signature, const bool wide) {
    return (with_signature ? 4 : 0) + 4 + (wide ? 16 : 8);
}
bool read_descriptor(const unsigned char *p, size_t n, bool with_signature, bool wide, descriptor *d);

// An extra block walked field by field: whole when every field's header and data lie
// inside the block and the last one ends at its end; zip64, the data of the first zip64
// field the walk meets before a field that does not fit (nullptr when none).
struct extra_block {
    bool whole = false;
    const unsigned char *zip64 = nullptr;
    size_t zip64_length = 0;
};
extra_block walk_extra(const unsigned char *block, size_t n);

// The sizes and offset of a header, to be completed from its zip64 field.
struct wide_values {
    uint64_t plain, packed, local;
};
// Takes from the zip64 field of x the values of v that are IN_ZIP64, in their order (the
// plain size, the packed size, the local header's offset). In a local header
// (local_header) a field of 16 bytes or more holds both sizes, as writers put them there
// whatever the header says. Without a zip64 field the values stand as they are. False when
// the field lacks a value sent to it; the values before that one are taken, the rest stand.
bool take_zip64(const extra_block &x, bool local_header, wide_values *v);

struct zip64_end_record {
    uint64_t record_size; // the bytes after this field: 44 and the extensible data
    uint32_t disk, directory_disk;
    uint64_t disk_entries, entries, directory_size, directory;
};
bool read_zip64_end_record(const unsigned char *p, size_t n, zip64_end_record *e);

struct zip64_locator {
    uint32_t record_disk; // the disk that holds the zip64 end record
    uint64_t record;      // the zip64 end record's offset
    uint32_t disks;
};
bool read_zip64_locator(const unsigned char *p, size_t n, zip64_locator *l);

struct end_record {
    uint16_t disk, directory_disk;
    uint16_t disk_entries, entries;
    uint32_t directory_size, directory;
    uint16_t comment_length;
};
bool read_end_record(const unsigned char *p, size_t n, end_record *e);

// The digital signature record: the length of the data after its fixed bytes.
bool read_digital_signature(const unsigned char *p, size_t n, uint16_t *data_length);

} // namespace zip_records

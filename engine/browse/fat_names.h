// fat_names.h - the names of FAT directory entries, as the directory reader and
// the copy read them. Internal to browse/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fat_names {

// The characters a long-name slot holds.
const unsigned int LFN_CHARS = 13;
// The most slots a long name takes.
const unsigned int LFN_SLOTS_MAX = 20;

// The 13 characters of a long-name slot.
void slot_chars(const unsigned char *slot, uint16_t *to);
// The checksum of an 11-byte short name that its long-name slots carry.
unsigned char short_checksum(const unsigned char *name11);
// Appends the UTF-8 form of the character c.
void put_utf8(std::string &out, uint32_t c);
// Converts with iconv; false when the converter is missing or a byte does not
// convert.
bool iconv_text(const char *to, const char *from, const char *in,
                size_t in_length, std::string &out);
// Bytes of a short name (name or extension part) as UTF-8: the OEM code page
// 936 when the bytes form valid GBK, otherwise each byte 0x80-0xFF as the
// character U+FF80-U+FFFF.
std::string short_part_to_utf8(const std::string &bytes);
// The bytes a deleted short entry's first name byte may have held, given the
// long name's first character.
std::vector<unsigned char> first_byte_candidates(uint16_t c);
// The long name that a run of deleted slots spells (see fat_names.cpp).
bool whole_run_name(const std::vector<const unsigned char *> &run,
                    uint16_t *chars, size_t &length);
// Whether a long name can be the one its short entry was made from, as far as
// the extension tells.
bool short_extension_agrees(const uint16_t *chars, size_t length,
                            const unsigned char *e);

} // namespace fat_names

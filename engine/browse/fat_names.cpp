// fat_names.cpp - the names of FAT directory entries: long-name slots and their
// checksum, short names in the OEM code page, and which short entry a deleted
// long name belongs to.
#include "browse/fat_names.h"

#include <cstring>
#include <iconv.h>

#include "browse/oem_upper.h"

namespace fat_names {

// The 13 characters of a long-name slot.
void slot_chars(const unsigned char *slot, uint16_t *to) {
  static const unsigned int at[LFN_CHARS] = {1,  3,  5,  7,  9,  14, 16,
                                             18, 20, 22, 24, 28, 30};
  for (unsigned int i = 0; i < LFN_CHARS; i++)
    to[i] = (uint16_t)(slot[at[i]] | (slot[at[i] + 1] << 8));
}

unsigned char short_checksum(const unsigned char *name11) {
  unsigned char sum = 0;
  for (unsigned int i = 0; i < 11; i++)
    sum = (unsigned char)((((sum & 1) << 7) | (sum >> 1)) + name11[i]);
  return sum;
}

void put_utf8(std::string &out, const uint32_t c) {
  if (c < 0x80) {
    out += (char)c;
  } else if (c < 0x800) {
    out += (char)(0xC0 | (c >> 6));
    out += (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += (char)(0xE0 | (c >> 12));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  } else {
    out += (char)(0xF0 | (c >> 18));
    out += (char)(0x80 | ((c >> 12) & 0x3F));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  }
}

// Converts with iconv; false when the converter is missing or a byte does not
// convert.
bool iconv_text(const char *to, const char *from, const char *in,
                size_t in_length, std::string &out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1)
    return false;
  std::vector<char> buffer(in_length * 4 + 8);
  char *src = const_cast<char *>(in);
  char *dst = buffer.data();
  size_t dst_left = buffer.size();
  const size_t rc = iconv(cd, &src, &in_length, &dst, &dst_left);
  iconv_close(cd);
  if (rc == (size_t)-1 || in_length != 0)
    return false;
  out.assign(buffer.data(), buffer.size() - dst_left);
  return true;
}

// Bytes of a short name (name or extension part) as UTF-8: the OEM code page
// 936 when the bytes form valid GBK, otherwise each byte 0x80-0xFF as the
// character U+FF80-U+FFFF.
std::string short_part_to_utf8(const std::string &bytes) {
  bool high = false;
  for (const char c : bytes)
    high |= (unsigned char)c >= 0x80;
  std::string out;
  if (high && iconv_text("UTF-8", "GBK", bytes.data(), bytes.size(), out))
    return out;
  out.clear();
  for (const char c : bytes)
    put_utf8(out, (uint16_t)(int16_t)(int8_t)c);
  return out;
}

// The bytes a deleted short entry's first name byte may have held, given the
// long name's first character: its upper-case ASCII form; its first byte in
// code page 936, "_" (the stand-in of a character the short name cannot hold)
// and its low byte; and the one-byte form of its upper-case form in the OEM
// code pages 437 and 850, in which most short names are written.
std::vector<unsigned char> first_byte_candidates(const uint16_t c) {
  std::vector<unsigned char> out;
  if (c < 0x80) {
    out.push_back((unsigned char)((c >= 'a' && c <= 'z') ? c - 32 : c));
    return out;
  }
  auto add = [&out](const unsigned char b) {
    for (const unsigned char have : out)
      if (have == b)
        return;
    out.push_back(b);
  };
  std::string gbk;
  const char16_t one = (char16_t)c;
  if (iconv_text("GBK", "UTF-16LE", reinterpret_cast<const char *>(&one), 2,
                 gbk) &&
      !gbk.empty())
    add((unsigned char)gbk[0]);
  add('_');
  add((unsigned char)(c & 0xFF));
  for (const oem_code_page cp : {OEM_CP437, OEM_CP850}) {
    unsigned char b;
    if (oem_upper_byte(cp, c, b))
      add(b);
  }
  return out;
}

// The characters of a run of deleted long-name slots (disk order, the slot
// nearest the short entry last), when the run holds one whole name: at most 20
// slots, the name's end (a 0 padded with 0xFFFF, or the slot's last character)
// in the furthest slot and in no nearer one. The deletion mark took the
// sequence numbers; where they stood, they counted 1 to n from the short entry
// outwards, which the order of the run gives. A run whose furthest slots a
// later entry took has full slots only: short_extension_agrees tells most of
// those apart.
bool whole_run_name(const std::vector<const unsigned char *> &run,
                    uint16_t *chars, size_t &length) {
  const size_t n = run.size();
  if (n == 0 || n > LFN_SLOTS_MAX)
    return false;
  for (size_t i = 0; i < n; i++)
    slot_chars(run[n - 1 - i], chars + i * LFN_CHARS);
  length = n * LFN_CHARS;
  for (size_t i = 0; i < n * LFN_CHARS; i++) {
    if (chars[i] != 0 && chars[i] != 0xFFFF)
      continue;
    // The name ends here: in the furthest slot, and only padding after it.
    if (chars[i] == 0xFFFF || i / LFN_CHARS != n - 1 || i == 0)
      return false;
    for (size_t j = i + 1; j < n * LFN_CHARS; j++)
      if (chars[j] != 0xFFFF)
        return false;
    length = i;
    break;
  }
  chars[length] = 0;
  return true;
}

// Whether a long name can be the one its short entry was made from, as far as
// the extension tells: a short name with an extension comes from a long name
// with one (the text after its last dot, blanks and trailing dots dropped),
// whose first letters and digits it holds upper-cased.
bool short_extension_agrees(const uint16_t *chars, size_t length,
                            const unsigned char *e) {
  if (e[8] == ' ')
    return true;
  while (length > 0 && (chars[length - 1] == '.' || chars[length - 1] == ' '))
    length--;
  size_t dot = length;
  while (dot > 0 && chars[dot - 1] != '.')
    dot--;
  if (dot <= 1) // no dot after the first character
    return false;
  std::vector<uint16_t> ext;
  for (size_t i = dot; i < length && ext.size() < 3; i++)
    if (chars[i] != ' ')
      ext.push_back(chars[i]);
  for (size_t i = 0; i < ext.size(); i++) {
    const uint16_t c = ext[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                       (c >= 'A' && c <= 'Z');
    if (alnum && e[8 + i] < 0x80 &&
        e[8 + i] != ((c >= 'a' && c <= 'z') ? c - 32 : c))
      return false;
  }
  return !ext.empty();
}

} // namespace fat_names

std::string utf16_to_utf8(const uint16_t *units, const size_t count) {
  std::string out;
  for (size_t i = 0; i < count && units[i] != 0; i++) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    fat_names::put_utf8(out, c);
  }
  return out;
}

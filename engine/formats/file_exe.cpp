// file_exe.cpp - programs that begin with the DOS "MZ" header.  PE images are sized from
// their section table and COFF symbol and string tables and named after their version
// resource; NE executables and DOS executables followed by an i386 COFF image are only
// recognised.
#include "formats/file_exe.h"

#include <cstdlib>
#include <cstring>

#include "carve/file_list.h"
#include "core/common.h"
#include "formats/file_bytes.h"

static const unsigned char mz_header[2] = {'M', 'Z'};

void register_header_check_exe(file_stat_t *file_stat) {
    register_header_check(0, mz_header, sizeof(mz_header), header_check_exe, file_stat);
}

// DOS executable whose image is followed by an i386 COFF header.
static int header_check_dos_coff(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery_new) {
    const unsigned int e_cblp = fb_le16(buffer, 2);
    const unsigned int e_cp = fb_le16(buffer, 4);
    if (e_cblp > 512 || e_cp == 0 || fb_le16(buffer, 10) > fb_le16(buffer, 12))
        return 0;
    uint64_t size = static_cast<uint64_t>(e_cp) * 512;
    if (e_cblp != 0)
        size -= 512 - e_cblp;
    if (size + 1 >= buffer_size || buffer[size] != 0x4C || buffer[size + 1] != 0x01)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_exe.extension;
    return 1;
}

// The 4-byte length at the start of a COFF string table counts those 4 bytes too.
static const uint64_t COFF_STRINGS_LENGTH = 4;

// The end of the string table whose length field starts at `at`, or `at` itself when the
// field holds no valid length: then the image is taken to end with its symbols.
static uint64_t coff_strings_end(const unsigned char *length_field, const uint64_t at) {
    const uint64_t length = fb_le32(length_field, 0);
    return length >= COFF_STRINGS_LENGTH ? at + length : at;
}

// Data check of an image whose symbol table ends past the header block: calculated_file_size
// holds the end of the symbols, where the string table's length field stands, until the
// window reaches that field; the size then grows by the string table and the check goes on
// as a plain size check.
static data_check_t data_check_pe_strings(const unsigned char *buffer, const unsigned int buffer_size,
                                          file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    const uint64_t file_size = file_recovery->file_size;
    const uint64_t at = file_recovery->calculated_file_size;
    if (at + COFF_STRINGS_LENGTH > file_size + half)
        return DC_CONTINUE;
    if (at + half >= file_size)
        file_recovery->calculated_file_size = coff_strings_end(buffer + at + half - file_size, at);
    file_recovery->data_check = &data_check_size;
    return data_check_size(buffer, buffer_size, file_recovery);
}

static int header_check_pe(const unsigned char *buffer, const unsigned int buffer_size,
                           const uint64_t pe, file_recovery_t *file_recovery_new) {
    const unsigned int characteristics = fb_le16(buffer, pe + 22);
    const char *extension;
    if ((characteristics & 0x2000) != 0)
        extension = "dll";
    else if ((characteristics & 0x0002) != 0)
        extension = file_hint_exe.extension;
    else
        return 0;
    const unsigned int sections = fb_le16(buffer, pe + 6);
    const uint64_t symbols_at = fb_le32(buffer, pe + 12);
    const uint64_t symbols = fb_le32(buffer, pe + 16);
    uint64_t size = 0;
    uint64_t sh = pe + 24 + fb_le16(buffer, pe + 20);
    for (unsigned int i = 0; i < sections && sh + 40 <= buffer_size; i++, sh += 40) {
        const uint64_t raw_size = fb_le32(buffer, sh + 16);
        const uint64_t raw_at = fb_le32(buffer, sh + 20);
        const uint64_t relocs_at = fb_le32(buffer, sh + 24);
        const uint64_t relocs = fb_le16(buffer, sh + 32);
        if (raw_size != 0 && raw_size % 32 == 0 && raw_at + raw_size > size)
            size = raw_at + raw_size;
        if (relocs != 0 && relocs_at + 10 * relocs > size)
            size = relocs_at + 10 * relocs;
    }
    // The string table follows the symbols: long section and symbol names point into it.
    data_check_fn_t data_check = &data_check_size;
    if (symbols >= 1 && symbols <= 65535) {
        const uint64_t symbols_end = symbols_at + 18 * symbols;
        if (symbols_end + COFF_STRINGS_LENGTH <= buffer_size) {
            const uint64_t strings_end = coff_strings_end(buffer + symbols_end, symbols_end);
            if (strings_end > size)
                size = strings_end;
        } else if (symbols_end >= size) {
            // Its length is read when the data reaches it.
            size = symbols_end;
            data_check = &data_check_pe_strings;
        }
    }
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = extension;
    file_recovery_new->time = static_cast<int32_t>(fb_le32(buffer, pe + 8));
    file_recovery_new->calculated_file_size = size;
    file_recovery_new->data_check = data_check;
    file_recovery_new->file_check = &file_check_size;
    file_recovery_new->file_rename = &file_rename_pe_exe;
    return 1;
}

int header_check_exe(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    if (buffer_size < 64 || buffer[0] != 'M' || buffer[1] != 'Z')
        return 0;
    const uint64_t e_lfanew = fb_le32(buffer, 60);
    if (e_lfanew != 0 && e_lfanew + 24 <= buffer_size) {
        if (buffer[e_lfanew] == 'N' && buffer[e_lfanew + 1] == 'E') {
            reset_file_recovery(file_recovery_new);
            file_recovery_new->extension = file_hint_exe.extension;
            return 1;
        }
        if (buffer[e_lfanew] == 'P' && buffer[e_lfanew + 1] == 'E')
            return header_check_pe(buffer, buffer_size, e_lfanew, file_recovery_new);
    }
    return header_check_dos_coff(buffer, buffer_size, file_recovery_new);
}

// --- version resource ----------------------------------------------------------------------

// UTF-16LE keys, with their terminators.
static const unsigned char vs_version_info_key[32] = {
    'V', 0, 'S', 0, '_', 0, 'V', 0, 'E', 0, 'R', 0, 'S', 0, 'I', 0,
    'O', 0, 'N', 0, '_', 0, 'I', 0, 'N', 0, 'F', 0, 'O', 0, 0,   0};
static const unsigned char string_file_info_key[30] = {
    'S', 0, 't', 0, 'r', 0, 'i', 0, 'n', 0, 'g', 0, 'F', 0, 'i',
    0,   'l', 0, 'e', 0, 'I', 0, 'n', 0, 'f', 0, 'o', 0, 0,   0};
static const unsigned char original_filename_key[34] = {
    'O', 0, 'r', 0, 'i', 0, 'g', 0, 'i', 0, 'n', 0, 'a', 0, 'l', 0, 'F',
    0,   'i', 0, 'l', 0, 'e', 0, 'n', 0, 'a', 0, 'm', 0, 'e', 0, 0,   0};
// Without its terminator: a key that begins with it matches.
static const unsigned char internal_name_key[24] = {'I', 0, 'n', 0, 't', 0, 'e', 0,
                                                    'r', 0, 'n', 0, 'a', 0, 'l', 0,
                                                    'N', 0, 'a', 0, 'm', 0, 'e', 0};

static uint64_t align4(const uint64_t v) { return (v + 3) & ~static_cast<uint64_t>(3); }

// The position just past the UTF-16 zero character of the text at p, without going past
// limit.
static uint64_t skip_utf16(const unsigned char *buffer, uint64_t p, const uint64_t limit) {
    while (p + 1 < limit && (buffer[p] != 0 || buffer[p + 1] != 0))
        p += 2;
    return p + 2;
}

int PEVersion_aux(file_recovery_t *file_recovery, const unsigned char *buffer,
                  const unsigned int end, const unsigned char *needle,
                  const unsigned int needle_len, const int force_ext) {
    uint64_t a = 0;
    while (a + 6 <= end) {
        const uint64_t w_length = fb_le16(buffer, a);
        const uint64_t w_value_length = fb_le16(buffer, a + 2);
        if (w_length == 0 && w_value_length == 0)
            return -1;
        uint64_t next;
        if (a + 38 < end &&
            memcmp(&buffer[a + 6], vs_version_info_key, sizeof(vs_version_info_key)) == 0) {
            next = a + 40 + w_value_length;
        } else if (a + 36 < end && w_value_length == 0 &&
                   memcmp(&buffer[a + 6], string_file_info_key, sizeof(string_file_info_key)) ==
                       0) {
            // The block's own length may claim more than the data holds: the entries are
            // scanned within both.
            const uint64_t block_end = a + w_length < end ? a + w_length : end;
            if (a + 42 < a + w_length) {
                uint64_t e = align4(skip_utf16(buffer, a + 42, block_end));
                while (e + 6 < block_end) {
                    const int match = e + needle_len + 6 < end &&
                                      memcmp(&buffer[e + 6], needle, needle_len) == 0;
                    const uint64_t value = align4(skip_utf16(buffer, e + 6, block_end));
                    if (fb_le16(buffer, e + 2) == 0) {
                        e = value;
                        continue;
                    }
                    if (match && value < end) {
                        file_rename_unicode(file_recovery, buffer, static_cast<int>(end),
                                            static_cast<int>(value), nullptr, force_ext);
                        return 0;
                    }
                    e = align4(skip_utf16(buffer, value, block_end));
                }
            }
            next = a + w_length;
        } else {
            next = a + w_length + w_value_length;
        }
        next = align4(next);
        if (next <= a)
            return -1;
        a = next;
    }
    return -1;
}

// The first of the sections whose virtual span holds rva, or nullptr.
static const unsigned char *section_of_rva(const unsigned char *sections,
                                           const unsigned int section_count,
                                           const uint64_t rva) {
    for (unsigned int i = 0; i < section_count; i++) {
        const unsigned char *sh = &sections[static_cast<uint64_t>(i) * 40];
        const uint64_t va = fb_le32(sh, 12);
        if (va <= rva && rva < va + fb_le32(sh, 16))
            return sh;
    }
    return nullptr;
}

// Reads the version data the data entry at base + at describes and names the file from it.
static void file_exe_version(FILE *file, const uint64_t base, const uint64_t at,
                             const unsigned char *sections, const unsigned int section_count,
                             file_recovery_t *file_recovery) {
    unsigned char entry[16];
    if (my_fseek(file, static_cast<int64_t>(base + at), SEEK_SET) < 0 ||
        fread(entry, sizeof(entry), 1, file) != 1)
        return;
    const uint64_t rva = fb_le32(entry, 0);
    const uint32_t size = fb_le32(entry, 4);
    const unsigned char *sh = section_of_rva(sections, section_count, rva);
    if (sh == nullptr || size == 0 || static_cast<int32_t>(size) < 0 || size > 1048576)
        return;
    if (my_fseek(file, static_cast<int64_t>(base + rva - fb_le32(sh, 12)), SEEK_SET) < 0)
        return;
    unsigned char *data = static_cast<unsigned char *>(MALLOC(size));
    const size_t got = fread(data, 1, size, file);
    const unsigned int end = static_cast<unsigned int>(got);
    if (PEVersion_aux(file_recovery, data, end, original_filename_key,
                      sizeof(original_filename_key), 0) < 0)
        PEVersion_aux(file_recovery, data, end, internal_name_key, sizeof(internal_name_key), 1);
    free(data);
}

void file_exe_ressource(FILE *file, const uint64_t base, const uint64_t dir_start,
                        const unsigned int type, const unsigned int level,
                        const unsigned char *sections, const unsigned int section_count,
                        file_recovery_t *file_recovery) {
    (void)type;
    if (level >= 3)
        return;
    unsigned char header[16];
    if (my_fseek(file, static_cast<int64_t>(base + dir_start), SEEK_SET) < 0 ||
        fread(header, sizeof(header), 1, file) != 1)
        return;
    const unsigned int count = fb_le16(header, 12) + fb_le16(header, 14);
    if (count == 0 || count > 1024)
        return;
    unsigned char *entries = static_cast<unsigned char *>(MALLOC(count * 8));
    if (fread(entries, 8, count, file) != count) {
        free(entries);
        return;
    }
    for (unsigned int i = 0; i < count; i++) {
        const uint32_t name = fb_le32(entries, i * 8);
        const uint32_t position = fb_le32(entries, i * 8 + 4);
        if (level == 0 && name != 16)
            continue;
        if ((position & 0x80000000u) != 0)
            file_exe_ressource(file, base, position & 0x7FFFFFFFu, 16, level + 1, sections,
                               section_count, file_recovery);
        if (level == 2) {
            file_exe_version(file, base, position & 0x7FFFFFFFu, sections, section_count,
                             file_recovery);
            break;
        }
    }
    free(entries);
}

void file_rename_pe_exe(file_recovery_t *file_recovery) {
    FILE *file = fopen(file_recovery->filename, "rb");
    if (file == nullptr)
        return;
    unsigned char buffer[4096];
    const size_t n = fread(buffer, 1, sizeof(buffer), file);
    const uint64_t e_lfanew = n >= 64 ? fb_le32(buffer, 60) : 0;
    if (n >= 64 && buffer[0] == 'M' && buffer[1] == 'Z' && e_lfanew != 0 &&
        e_lfanew + 24 <= n && memcmp(&buffer[e_lfanew], "PE\0\0", 4) == 0) {
        const unsigned int sections = fb_le16(buffer, e_lfanew + 6);
        const uint64_t table = e_lfanew + 24 + fb_le16(buffer, e_lfanew + 20);
        if (sections != 0 && table < n) {
            unsigned int count = 0;
            while (count < sections && table + 40 * static_cast<uint64_t>(count + 1) <= n)
                count++;
            for (unsigned int i = 0; i < count; i++) {
                const unsigned char *sh = &buffer[table + 40 * static_cast<uint64_t>(i)];
                if (fb_le32(sh, 16) != 0 && memcmp(sh, ".rsrc\0", 6) == 0) {
                    file_exe_ressource(file, fb_le32(sh, 20), 0, 0, 0, &buffer[table], count,
                                       file_recovery);
                    break;
                }
            }
        }
    }
    fclose(file);
}

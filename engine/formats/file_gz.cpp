// file_gz.cpp - gzip streams (1F 8B 08).  The member header is followed to the start of
// the deflate data; at most the first 512 bytes of the buffer are inflated, one byte in
// and one byte of room out at a time, so that at most 511 bytes come out.  A gzip file
// has no end of its own: it runs to the next header found or to its maximum size.
#include "formats/file_gz.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "carve/file_list.h"
#include "formats/file_bytes.h"
#include "formats/file_inflate.h"

static const unsigned char gz_header_magic[3] = {0x1F, 0x8B, 0x08};
static const unsigned char schematic_header[12] = {0x0A, 0x00, 0x09, 'S', 'c', 'h', 'e', 'm', 'a', 't', 'i', 'c'};
static const unsigned char tar_header_posix[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', 0x00};

#define GZ_FHCRC 0x02
#define GZ_FEXTRA 0x04
#define GZ_FNAME 0x08
#define GZ_FCOMMENT 0x10
#define GZ_RESERVED 0xE0

void register_header_check_gz(file_stat_t *file_stat) {
    register_header_check(0, gz_header_magic, sizeof(gz_header_magic), &header_check_gz, file_stat);
}

const char *mv_zlib_version(void) { return "1.2.11"; }

// Offset of the first byte after the zero that ends the text at off, or 0 when the zero
// is not inside the buffer.
static uint64_t gz_skip_text(const unsigned char *buffer, const uint64_t buffer_size, uint64_t off) {
    while (off < buffer_size && buffer[off] != 0)
        off++;
    return off < buffer_size ? off + 1 : 0;
}

static int gz_starts(const unsigned char *u, const unsigned int len, const char *text) {
    const size_t n = strlen(text);
    return len >= n && memcmp(u, text, n) == 0;
}

static const char *gz_extension(const unsigned char *u, const unsigned int len) {
    static const unsigned char pvp[4] = {'P', 'V', 'P', ' '};
    static const unsigned char rdx2[4] = {'R', 'D', 'X', '2'};
    if (len >= 4 && memcmp(u, pvp, 4) == 0)
        return "pvp";
    if (gz_starts(u, len, "<?xml version=\"1.0\" standalone=\"no\"?>\n<xournal"))
        return "xoj";
    if (gz_starts(u, len, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Ableton") ||
        gz_starts(u, len, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton"))
        return "als";
    // The output is closed by a zero byte: strstr stops at its first zero.
    if (strstr(reinterpret_cast<const char *>(u), "<!DOCTYPE KMYMONEY-FILE>") != nullptr)
        return "kmy";
    if (len >= 4 && memcmp(u, rdx2, 4) == 0)
        return "RData";
    if (gz_starts(u, len, "<?xml version="))
        return "xml.gz";
    if (len >= sizeof(schematic_header) && memcmp(u, schematic_header, sizeof(schematic_header)) == 0)
        return "schematic";
    for (unsigned int i = 0; i < 256 && i < len; i++)
        if (u[i] == '<' && i + 5 <= len && strncasecmp(reinterpret_cast<const char *>(u + i), "<html", 5) == 0)
            return "html.gz";
    if (len > 272 && memcmp(u + 257, tar_header_posix, sizeof(tar_header_posix)) == 0)
        return "tar.gz";
    return file_hint_gz.extension;
}

int header_check_gz(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (buffer_size < 10 || memcmp(buffer, gz_header_magic, sizeof(gz_header_magic)) != 0)
        return 0;
    const unsigned char flags = buffer[3];
    if ((flags & GZ_RESERVED) != 0)
        return 0;
    uint64_t d = 10;
    if ((flags & GZ_FEXTRA) != 0) {
        if (buffer_size < 12)
            return 0;
        d = static_cast<uint64_t>(fb_le16(buffer, 10)) + 12;
    }
    if ((flags & GZ_FNAME) != 0 && (d = gz_skip_text(buffer, buffer_size, d)) == 0)
        return 0;
    if ((flags & GZ_FCOMMENT) != 0 && (d = gz_skip_text(buffer, buffer_size, d)) == 0)
        return 0;
    if ((flags & GZ_FHCRC) != 0)
        d += 2;
    if (d > 511 || d >= buffer_size)
        return 0;
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_doc &&
        header_ignored_adv(file_recovery, file_recovery_new) == 0)
        return 0;

    unsigned char out[512];
    const uint64_t limit = (buffer_size < 512 ? buffer_size : 512) - d;
    const int inflated = inflate_head(buffer + d, limit, out, sizeof(out), -15);
    if (inflated < 16)
        return 0;
    const unsigned int produced = static_cast<unsigned int>(inflated);
    out[produced] = 0;

    reset_file_recovery(file_recovery_new);
    file_recovery_new->min_filesize = 22;
    file_recovery_new->time = static_cast<int32_t>(fb_le32(buffer, 4));
    file_recovery_new->file_rename = &file_rename_gz;
    file_recovery_new->extension = gz_extension(out, produced);
    return 1;
}

void file_rename_gz(file_recovery_t *file_recovery) {
    unsigned char buffer[512];
    const size_t read = file_read_recorded(file_recovery, buffer, sizeof(buffer));
    if (read < 10 || memcmp(buffer, gz_header_magic, sizeof(gz_header_magic)) != 0)
        return;
    const unsigned char flags = buffer[3];
    if ((flags & GZ_RESERVED) != 0 || (flags & GZ_FNAME) == 0)
        return;
    int offset = 10;
    if ((flags & GZ_FEXTRA) != 0) {
        if (read < 12)
            return;
        offset = fb_le16(buffer, 10) + 12;
    }
    file_rename(file_recovery, buffer, static_cast<int>(read), offset, nullptr, 1);
}

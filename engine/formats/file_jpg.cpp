// file_jpg.cpp - JPEG pictures.
//
// A JPEG is a chain of marker segments (FF, the marker, a big-endian length that counts
// itself) up to the first start of scan, then entropy-coded data in which FF is followed
// only by 00 (stuffing), a restart marker or a real marker.  A progressive or multi-scan
// picture has further tables and scans after the first scan (Huffman or arithmetic tables,
// quantisation tables, restart intervals, comments, application segments); the data check
// walks them as segments again, so every picture ends right after its end-of-image marker.
#include "formats/file_jpg.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "carve/file_list.h"
#include "core/log.h"
#include "core/setdate.h"
#include "formats/file_bytes.h"
#include "formats/file_riff.h"
#include "formats/file_tiff.h"

// Carves JPEG and multi-picture files in three stages. The header check walks the leading segments
// and installs data_check_jpg and file_check_jpg. The data checks then follow the picture block by
// block, data_check_jpg through segments and data_check_jpg2 through entropy-coded data, handing
// over to each other through the data_check pointer; calculated_file_size is their shared cursor
// and ends as the size. An MPF segment can replace both checks with data_check_size and
// file_check_mpo. The file checks reread the carved file and set file_size to 0 to refuse it, with
// offset_error telling where it broke.
static const unsigned char jpg_header[3] = {0xFF, 0xD8, 0xFF};
// SOI, then an APP0 of length 16 whose identifier is AVI1: a frame of a RIFF/AVI file.
static const unsigned char jpg_header_app0_avi[12] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10,
                                                      0x41, 0x56, 0x49, 0x31, 0x00, 0x00};
// SOI, then APP0 "JFIF" 1.1, density unit 1, both densities 0, no thumbnail: a frame of a
// QuickTime movie.
static const unsigned char jpg_header_app0_jfif11_null[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A,
                                                              0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x01,
                                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The XMP packet identifier of an XMP APP1 segment, up to its version number.
static const unsigned char jpg_xmp_prefix[24] = {0x68, 0x74, 0x74, 0x70, 0x3A, 0x2F, 0x2F, 0x6E,
                                                 0x73, 0x2E, 0x61, 0x64, 0x6F, 0x62, 0x65, 0x2E,
                                                 0x63, 0x6F, 0x6D, 0x2F, 0x78, 0x61, 0x70, 0x2F};
static const unsigned char mpf_identifier[4] = {'M', 'P', 'F', 0x00};

// The unit's two work buffers, allocated on first use and kept.
static unsigned char *jpg_check_buffer = nullptr;
// Separate from the check buffer because jpg_search_marker is called in the middle of
// file_check_jpg's walk and reads from another place in the file; the bytes being walked stay as
// they were.
static unsigned char *jpg_search_buffer = nullptr;

// A failed allocation returns null and leaves the pointer null, so the next call tries again. The
// buffer still holds bytes of an earlier file on later calls, so a caller may look only at the
// count its own fread returned.
static unsigned char *jpg_work_buffer(unsigned char **buffer) {
    if (*buffer == nullptr)
        *buffer = static_cast<unsigned char *>(malloc(JPG_CHECK_BUFFER_SIZE));
    return *buffer;
}

const char *mv_jpeg_version(void) { return "none"; }

// The length test comes first, so at may lie past the end and the answer is then 0. It is the
// offset of the identifier, not of the marker: 6 for a segment right behind SOI (2 bytes of SOI, 2
// of marker, 2 of length).
static int jpg_is_xmp(const unsigned char *buffer, const uint64_t size, const uint64_t at) {
    return at + sizeof(jpg_xmp_prefix) <= size && memcmp(buffer + at, jpg_xmp_prefix, sizeof(jpg_xmp_prefix)) == 0;
}

// 1 for an MP byte-order mark (TIFF-style, either order) at p; *be tells which.
static int jpg_mp_byte_order(const unsigned char *p, int *be) {
    // Four bytes must be readable at p. When neither order matches, *be is left unset, so callers
    // read it only after a result of 1.
    if (p[0] == 0x49 && p[1] == 0x49 && p[2] == 0x2A && p[3] == 0x00) {
        *be = 0;
        return 1;
    }
    if (p[0] == 0x4D && p[1] == 0x4D && p[2] == 0x00 && p[3] == 0x2A) {
        *be = 1;
        return 1;
    }
    return 0;
}

// Checks the Huffman tables of one segment; i is the index of its FF and size counts the marker
// too, so callers pass length + 2. Returns 0 when the tables are plausible and 2 when not. Each
// table takes 1 byte of class and number, 16 counts and as many symbols as the counts add up to.
// With length 31, size is 33: a table of 12 symbols moves j from i + 4 to i + 33, exactly the end,
// while 13 symbols would overrun it.
int jpg_check_dht(const unsigned char *buffer, const unsigned int buffer_size, const uint64_t i,
                  const uint64_t size) {
    if (size <= 17)
        return 2;
    const uint64_t end = i + size;
    uint64_t j = i + 4;
    while (j < buffer_size && j < end) {
        const unsigned int table = buffer[j];
        // The high half may be 0 or 1 and the low half 0 to 3: 0x13 passes, 0x14 and 0x20 are
        // refused.
        if (table > 0x1F || (table & 0x0C) != 0)
            return 2;
        unsigned int sum = 0;
        // Counts beyond the buffer are left out of the sum, so a table cut off by the buffer is
        // judged on the bytes present.
        for (uint64_t k = j + 1; k <= j + 16; k++)
            if (k < buffer_size)
                sum += buffer[k];
        if (sum > 255)
            return 2;
        j += 17 + sum;
    }
    // Only overrunning the segment is an error. Stopping short of its end happens when the buffer
    // ran out first, and that passes.
    return j > end ? 2 : 0;
}

// Finds where the last picture of a multi-picture file ends, or returns 0 when the index can't be
// used. mp_header points at the byte-order mark, mp_offset is that mark's position in the file,
// and size is the number of readable bytes from it. Offsets stored in the index count from the
// mark, so they are used directly as indexes into mp_header once checked against size.
static uint64_t check_mpo(const unsigned char *mp_header, const uint64_t mp_offset, const uint64_t size,
                          const int be) {
    if (size < 8)
        return 0;
    const uint64_t ifd = fb_u32(mp_header, 4, be);
    if (ifd + 2 >= size)
        return 0;
    const unsigned int entries = fb_u16(mp_header, ifd, be);
    // 14 is the 2-byte entry count plus one 12-byte entry; the loop tests each entry's own end
    // again.
    if (entries == 0 || ifd + 14 > size)
        return 0;
    uint64_t images = 0;
    uint64_t entries_offset = 0;
    for (unsigned int k = 0; k < entries; k++) {
        const uint64_t e = ifd + 2 + 12 * static_cast<uint64_t>(k);
        if (e + 12 > size)
            return 0;
        const unsigned int tag = fb_u16(mp_header, e, be);
        const unsigned int type = fb_u16(mp_header, e + 2, be);
        const uint64_t count = fb_u32(mp_header, e + 4, be);
        const uint32_t value = fb_u32(mp_header, e + 8, be);
        // The picture count has to come before the 0xB002 entry, whose length is tested against 16
        // bytes per picture. If 0xB002 came first, images would still be 0 and any length but 0
        // would be refused.
        if (tag == 0xB001) {
            if (type != 4 || count != 1)
                return 0;
            images = value;
        } else if (tag == 0xB002) {
            if (type != 7 || count != 16 * images)
                return 0;
            entries_offset = value;
        } else if (tag == 0xB000) {
            if (type != 7 || count != 4)
                return 0;
        }
    }
    // Proves that the whole picture table is readable before the loop below indexes it; the sums
    // are 64-bit, so a large 32-bit count can't wrap them.
    if (entries_offset + 16 * images > size || images == 0)
        return 0;
    uint64_t max = 0;
    for (uint64_t k = 0; k < images; k++) {
        const uint64_t entry = entries_offset + 16 * k;
        const uint64_t picture_size = fb_u32(mp_header, entry + 4, be);
        const uint64_t data_offset = fb_u32(mp_header, entry + 8, be);
        // A data offset of 0 means the picture starts at the beginning of the file; other offsets
        // count from the byte-order mark. With mp_offset 5000, a first picture of 3000000 bytes at
        // offset 0 ends at 3000000, and a second of 400000 bytes at offset 2995000 ends at
        // 3400000, which becomes the result.
        uint64_t end = picture_size + data_offset;
        if (data_offset != 0)
            end += mp_offset;
        if (end > max)
            max = end;
    }
    return max;
}

uint64_t check_mpo_le(const unsigned char *mp_header, const uint64_t mp_offset, const uint64_t size) {
    return check_mpo(mp_header, mp_offset, size, 0);
}

uint64_t check_mpo_be(const unsigned char *mp_header, const uint64_t mp_offset, const uint64_t size) {
    return check_mpo(mp_header, mp_offset, size, 1);
}

// ---------------------------------------------------------------------------------------
// Header check
// ---------------------------------------------------------------------------------------
static int jpg_hint_is(const file_recovery_t *file_recovery, const file_hint_t *hint) {
    return file_recovery->file_stat->file_hint == hint;
}

// The rules for a JPEG start met inside another file: 1 when the candidate may go on to
// the walk, 0 when it is refused (ignored or left to header_ignored_adv).
static int jpg_guards_pass(const unsigned char *buffer, const unsigned int buffer_size,
                           const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    unsigned int height = 0, width = 0;
    // Looks for the baseline frame header (C0), whose height and width follow the marker, the
    // length and one precision byte. Each turn advances by at least one byte, even on a length of
    // 0, so the loop ends.
    for (uint64_t i = 2; i + 8 < buffer_size && buffer[i] == 0xFF;) {
        if (buffer[i + 1] == 0xFF) {
            i++;
        } else if (buffer[i + 1] == 0xC0) {
            height = fb_be16(buffer, i + 5);
            width = fb_be16(buffer, i + 7);
            break;
        } else {
            i += 2 + fb_be16(buffer, i + 2);
        }
    }
    // Called last in each rule, after the rule's own conditions hold, so header_ignored_adv sees
    // only the candidates the rule is about. Its result 0 means the start is refused.
    const auto adv_refuses = [&]() { return header_ignored_adv(file_recovery, file_recovery_new) == 0; };
    const auto ignore = [&]() {
        header_ignored(file_recovery_new);
        return 0;
    };
    if (jpg_hint_is(file_recovery, &file_hint_indd) && adv_refuses())
        return 0;
    if (jpg_hint_is(file_recovery, &file_hint_doc) && strstr(file_recovery->filename, ".albm") != nullptr &&
        adv_refuses())
        return 0;
    // A JPEG start inside a JPEG may be an embedded preview or a new file; the marker behind SOI,
    // the bytes carved so far and the frame dimensions decide whether header_ignored_adv is asked.
    if (jpg_hint_is(file_recovery, &file_hint_jpg)) {
        if (file_recovery->file_size <= 1024 && buffer[3] == 0xEC) {
            log_info("jpg %llu %llu\n", static_cast<unsigned long long>(file_recovery->calculated_file_size),
                     static_cast<unsigned long long>(file_recovery->file_size));
            if (adv_refuses())
                return 0;
        }
        // Height and width are still 0 when no C0 segment was found, for example in a progressive
        // picture, so the lower bounds keep this rule from applying to unknown dimensions.
        if (file_recovery->file_size <= 4096 && buffer[3] == 0xE0 && height >= 1 && height <= 199 && width >= 1 &&
            width <= 199 && adv_refuses())
            return 0;
        if (buffer[3] == 0xE1 && jpg_is_xmp(buffer, buffer_size, 6) && adv_refuses())
            return 0;
        if (file_recovery->file_check == &file_check_mpo && adv_refuses())
            return 0;
    }
    if (jpg_hint_is(file_recovery, &file_hint_riff) &&
        ((buffer_size >= sizeof(jpg_header_app0_avi) &&
          memcmp(buffer, jpg_header_app0_avi, sizeof(jpg_header_app0_avi)) == 0) ||
         file_recovery->data_check == &data_check_avi_stream))
        return ignore();
    if (jpg_hint_is(file_recovery, &file_hint_mov) && buffer_size >= sizeof(jpg_header_app0_jfif11_null) &&
        memcmp(buffer, jpg_header_app0_jfif11_null, sizeof(jpg_header_app0_jfif11_null)) == 0)
        return ignore();
    if (jpg_hint_is(file_recovery, &file_hint_rw2) && file_recovery->file_size <= 8192 && adv_refuses())
        return 0;
    // This applies whatever the type of the file being recovered: the byte behind SOI's FF is the
    // first marker, and offset 6 is where that segment's content begins. A start that opens with a
    // table is ignored, APP0 needs "JF", APP1 needs "Exif" and a comment needs two printable
    // characters. The caller's minimum of 16 bytes makes these fixed indexes readable.
    switch (buffer[3]) {
    case 0xDB:
    case 0xC4:
        return ignore();
    case 0xE0:
        if (buffer[6] != 0x4A || buffer[7] != 0x46)
            return ignore();
        break;
    case 0xE1:
        if (memcmp(buffer + 6, "Exif", 4) != 0)
            return ignore();
        break;
    case 0xFE:
        if (!isprint(buffer[6]) || !isprint(buffer[7]))
            return ignore();
        break;
    default:
        break;
    }
    return 1;
}

int header_check_jpg(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (buffer_size < 16)
        return 0;
    // The guards apply only while another file is being recovered. They run before
    // reset_file_recovery, so a refused start leaves through here without the new record being
    // filled in.
    if (file_recovery->file_stat != nullptr && !jpg_guards_pass(buffer, buffer_size, file_recovery, file_recovery_new))
        return 0;
    uint64_t i = 2;
    time_t date = 0;
    while (i + 4 < buffer_size && buffer[i] == 0xFF) {
        const unsigned int marker = buffer[i + 1];
        if (marker == 0xFF) {
            i++;
            continue;
        }
        const unsigned int length = fb_be16(buffer, i + 2);
        if ((marker >= 0x02 && marker <= 0xD7) || (marker >= 0xDB && marker <= 0xDE)) {
            if (marker == 0xC4 && jpg_check_dht(buffer, buffer_size, i, static_cast<uint64_t>(length) + 2) != 0)
                return 0;
        } else if (marker >= 0xE0 && marker <= 0xFE) {
            if (marker == 0xE1 && i + 10 < buffer_size && length > 8) {
                const uint64_t room = buffer_size - i - 10;
                // The Exif data starts 10 bytes behind the marker's FF: 2 of marker, 2 of length,
                // 6 of identifier. The length counts itself and the identifier, hence the 8 taken
                // off; the test above keeps that subtraction from going below zero. The size is
                // cut to what the buffer holds.
                const uint64_t tiff_size = length - 8 < room ? length - 8 : room;
                date = get_date_from_tiff_header(buffer + i + 10, static_cast<unsigned int>(tiff_size));
            }
        } else {
            break; // 00, 01, D8, D9, DA, DF
        }
        i += 2 + static_cast<uint64_t>(length);
    }
    const int at_sos = i + 1 < buffer_size && buffer[i + 1] == 0xDA;
    // Without a start of scan, the walk must at least have covered 512 bytes and one block. With
    // blocks of 4096, a walk that stops at 600 on a byte other than FF is refused, but with blocks
    // of 512 it is accepted. A long segment that leads past the buffer passes in the same way.
    if (!at_sos && !(i + 1 >= 512 && i + 1 >= file_recovery->blocksize))
        return 0;
    reset_file_recovery(file_recovery_new);
    // i is the offset of the start of scan, or the place the walk got to, so a picture ending
    // before it can't be complete.
    file_recovery_new->min_filesize = i;
    file_recovery_new->calculated_file_size = 0;
    file_recovery_new->time = static_cast<int32_t>(date);
    file_recovery_new->extension = file_hint_jpg.extension;
    file_recovery_new->file_check = &file_check_jpg;
    if (buffer_size > 3)
        file_recovery_new->data_check = &data_check_jpg;
    return 1;
}

void register_header_check_jpg(file_stat_t *file_stat) {
    register_header_check(0, jpg_header, sizeof(jpg_header), &header_check_jpg, file_stat);
}

// ---------------------------------------------------------------------------------------
// Data checks
// ---------------------------------------------------------------------------------------
data_check_t data_check_jpg(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    // The buffer is two blocks wide and its second half starts at file offset file_size, so file
    // offset pos is found at index pos + half - file_size. With a half of 512 and file_size 4096,
    // offset 4000 is at index 416.
    const uint64_t half = buffer_size / 2;
    if (file_recovery->calculated_file_size == 0)
        file_recovery->calculated_file_size = 2;
    // The cursor is further back than the first half reaches, so its index would be negative. The
    // same test closes the loop below.
    if (file_recovery->calculated_file_size + half < file_recovery->file_size)
        return DC_CONTINUE;
    while (true) {
        const uint64_t pos = file_recovery->calculated_file_size;
        // Marker and length must lie wholly in the buffer; otherwise the cursor stays on this
        // segment until the next call.
        if (pos + 4 >= file_recovery->file_size + half)
            return DC_CONTINUE;
        const uint64_t p = pos + half - file_recovery->file_size;
        if (buffer[p] != 0xFF)
            return DC_STOP;
        if (buffer[p + 1] == 0xFF) {
            file_recovery->calculated_file_size = pos + 1;
        } else {
            const unsigned int marker = buffer[p + 1];
            const unsigned int length = fb_be16(buffer, p + 2);
            file_recovery->calculated_file_size = pos + 2 + length;
            if (marker == 0xC0) {
                if (p + 4 <= buffer_size && length < 8)
                    return DC_STOP;
                // Precision must be 8 bits, and the width and component count must not be 0. A
                // frame header is 8 + 3 * components long: with three components, 17 passes and 16
                // is refused.
                if (p + 10 <= buffer_size) {
                    const unsigned int components = buffer[p + 9];
                    if (buffer[p + 4] != 8 || fb_be16(buffer, p + 7) == 0 || components == 0 ||
                        length <= 3 * components + 7)
                        return DC_STOP;
                }
            } else if (marker == 0xC4) {
                if (jpg_check_dht(buffer, buffer_size, p, static_cast<uint64_t>(length) + 2) != 0)
                    return DC_STOP;
            } else if (marker == 0xDA) {
                // The cursor has already been moved past the scan header, so data_check_jpg2
                // starts at the first entropy-coded byte. It is called at once because the rest of
                // this buffer may already hold the end of the picture.
                file_recovery->data_check = &data_check_jpg2;
                return data_check_jpg2(buffer, buffer_size, file_recovery);
            } else if (marker == 0xE2 && p + 8 < buffer_size && memcmp(buffer + p + 4, mpf_identifier, 4) == 0) {
                if (p >= half) {
                    // Examined again once a whole block follows the segment.
                    file_recovery->calculated_file_size = pos;
                    return DC_CONTINUE;
                }
                int be;
                if (length > 12 && p + 12 <= buffer_size && jpg_mp_byte_order(buffer + p + 8, &be)) {
                    const uint64_t room = buffer_size - p - 8;
                    const uint64_t size = length - 8 < room ? length - 8 : room;
                    const uint64_t end = be ? check_mpo_be(buffer + p + 8, pos + 8, size)
                                            : check_mpo_le(buffer + p + 8, pos + 8, size);
                    if (end != 0) {
                        // The index gives the end of the last picture, so marker walking stops
                        // here: from now on only the size counts, and file_check_mpo verifies the
                        // index again on the carved file.
                        file_recovery->calculated_file_size = end;
                        file_recovery->data_check = &data_check_size;
                        file_recovery->file_check = &file_check_mpo;
                        return DC_CONTINUE;
                    }
                }
            }
        }
        if (file_recovery->calculated_file_size + half < file_recovery->file_size)
            return DC_CONTINUE;
    }
}

// The markers an encoder may write after a scan, before the next one: a scan, the tables
// (Huffman, arithmetic conditioning, quantisation), the restart interval (which a restart
// interval set in rows changes from scan to scan), a comment or an application segment.
static bool jpg_between_scans(const unsigned int marker) {
    return marker == 0xDA || marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDD ||
           marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF);
}

// Follows entropy-coded data to the marker that ends it. Between calls the cursor is the offset of
// the next byte not yet judged; since that byte may be the one behind an FF, the search always
// begins one byte before it.
data_check_t data_check_jpg2(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    // No position inside a scan has been set yet, so the segment walk has to run first.
    if (file_recovery->calculated_file_size <= 1) {
        file_recovery->data_check = &data_check_jpg;
        return data_check_jpg(buffer, buffer_size, file_recovery);
    }
    if (file_recovery->file_size >= file_recovery->calculated_file_size + half)
        return DC_CONTINUE;
    while (file_recovery->calculated_file_size < file_recovery->file_size + half) {
        // Entropy-coded bytes up to the next 0xFF say nothing: skip them in one search.
        const uint64_t from = file_recovery->calculated_file_size + half - file_recovery->file_size - 1;
        // The search leaves out the last byte of the buffer, so the byte after any FF found is
        // readable. An FF in that last place isn't lost: the cursor is set to the end of the
        // buffer, and once file_size has grown by a block, from is half - 1, the index where that
        // FF now stands.
        const void *ff = memchr(buffer + from, 0xFF, 2 * half - 1 - from);
        if (ff == nullptr) {
            file_recovery->calculated_file_size = file_recovery->file_size + half;
            return DC_CONTINUE;
        }
        const uint64_t p = static_cast<uint64_t>(static_cast<const unsigned char *>(ff) - buffer) + 1;
        const uint64_t pos = p + file_recovery->file_size - half;
        file_recovery->calculated_file_size = pos;
        const unsigned int marker = buffer[p];
        // The end-of-image marker is part of the picture, so the size is one past the D9 byte.
        if (marker == 0xD9) {
            file_recovery->calculated_file_size = pos + 1;
            return DC_STOP;
        }
        if (jpg_between_scans(marker)) {
            // A further table or scan of a progressive or multi-scan picture: walk it
            // as a segment.
            file_recovery->calculated_file_size = pos - 1;
            file_recovery->data_check = &data_check_jpg;
            return data_check_jpg(buffer, buffer_size, file_recovery);
        }
        // Only stuffing and restart markers may stand inside a scan. For anything else,
        // offset_error records the place, and file_check_jpg then returns early with size 0.
        if (!((marker >= 0xD0 && marker <= 0xD7) || marker == 0x00)) {
            file_recovery->offset_error = pos;
            return DC_STOP;
        }
        file_recovery->calculated_file_size = pos + 1;
        if (file_recovery->file_size >= file_recovery->calculated_file_size + half)
            return DC_CONTINUE;
    }
    return DC_CONTINUE;
}

// ---------------------------------------------------------------------------------------
// File checks
// ---------------------------------------------------------------------------------------
void jpg_search_marker(file_recovery_t *file_recovery) {
    const uint64_t blocksize = file_recovery->blocksize;
    if (blocksize == 0 || file_recovery->handle == nullptr)
        return;
    unsigned char *buffer = jpg_work_buffer(&jpg_search_buffer);
    if (buffer == nullptr)
        return;
    const uint64_t start = file_recovery->offset_error - file_recovery->offset_error % blocksize;
    const uint64_t r = file_recovery->offset_error - start;
    if (my_fseek(file_recovery->handle, static_cast<int64_t>(start), SEEK_SET) < 0)
        return;
    const uint64_t n = fread(buffer, 1, JPG_CHECK_BUFFER_SIZE, file_recovery->handle);
    for (uint64_t pos = r; pos + 1 < n; pos += blocksize) {
        const unsigned int m = buffer[pos + 1];
        if (buffer[pos] == 0xFF && ((m >= 0xC0 && m <= 0xCF) || m == 0xD8 || m == 0xDA || m == 0xDB || m == 0xDD ||
                                    (m >= 0xE0 && m <= 0xEF) || m == 0xFE)) {
            file_recovery->extra = start + pos - file_recovery->offset_error;
            return;
        }
    }
}

// Markers allowed before a start of scan. DA is not among them, so both walks test for it before
// they call this.
static int jpg_known_marker(const unsigned int m) {
    return m == 0xDB || m == 0xDD || (m >= 0xC0 && m <= 0xCF) || (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}

// Only ever raises the offset, so a position reached inside a thumbnail isn't lowered by a smaller
// one reported later.
static void jpg_raise_ok(file_recovery_t *file_recovery, const uint64_t offset) {
    if (file_recovery->offset_ok < offset)
        file_recovery->offset_ok = offset;
}

// Writes the thumbnail (size bytes at thumb) under the carved file's name with the letter t
// in place of f, when the carved file's name has that letter.
static void jpg_save_thumbnail(const file_recovery_t *file_recovery, const unsigned char *thumb,
                               const uint64_t size) {
    char name[FILE_RECOVERY_FILENAME_SIZE];
    // Copies the whole fixed-size array and then ends it with a zero byte, so the name is a proper
    // string whatever the array held. For example, dir/f0001.jpg becomes dir/t0001.jpg.
    memcpy(name, file_recovery->filename, sizeof(name));
    name[sizeof(name) - 1] = '\0';
    char *slash = strrchr(name, '/');
    char *letter = slash != nullptr ? slash + 1 : name;
    if (*letter != 'f')
        return;
    *letter = 't';
    FILE *out = fopen(name, "wb");
    if (out == nullptr) {
        log_error("fopen %s failed\n", name);
        return;
    }
    if (fwrite(thumb, size, 1, out) != 1)
        log_error("Can't write to %s: %s\n", name, strerror(errno));
    fclose(out);
    // The date is set after fclose, since flushing the last bytes would change the modification
    // time again.
    if (file_recovery->time != 0 && file_recovery->time != -1)
        set_date(name, file_recovery->time, file_recovery->time);
}

// What the walk over the file's first bytes decided.
enum jpg_walk_result { JPG_WALK_GO_ON, JPG_WALK_FINISH, JPG_WALK_REJECT };

// The Exif APP1 segment whose marker is at i: the date, the thumbnail's soundness and its
// copy beside the carved file.
static jpg_walk_result jpg_check_app1(file_recovery_t *file_recovery, const unsigned char *buffer, const uint64_t n,
                                      const uint64_t i, const uint64_t next, const unsigned int length) {
    // The caller has made sure that i + 10 < n and that length is above 8, so neither subtraction
    // below can wrap. The buffer starts at file offset 0, so indexes serve directly as file
    // offsets for offset_error.
    const uint64_t tiff_at = i + 10;
    const uint64_t tiff_size = length - 8 < n - tiff_at ? length - 8 : n - tiff_at;
    const unsigned char *tiff = buffer + tiff_at;
    if (file_recovery->time == 0)
        file_recovery->time = static_cast<int32_t>(get_date_from_tiff_header(tiff, static_cast<unsigned int>(tiff_size)));
    uint64_t potential_error = TIFF_NO_ERROR;
    uint32_t thumb_value = 0, thumb_size = 0;
    // Tags 0x201 and 0x202 are the offset and length of the embedded JPEG thumbnail; the offset
    // counts from the TIFF header, so tiff_at is added to it further down.
    const int has_thumb = find_tag_value_from_tiff_header(tiff, static_cast<unsigned int>(tiff_size), 0x201,
                                                          &thumb_value, &potential_error);
    const int has_size = has_thumb && find_tag_value_from_tiff_header(tiff, static_cast<unsigned int>(tiff_size),
                                                                      0x202, &thumb_size, &potential_error);
    if (potential_error != TIFF_NO_ERROR) {
        file_recovery->offset_error = tiff_at + potential_error;
        return JPG_WALK_FINISH;
    }
    jpg_raise_ok(file_recovery, i);
    if (!has_thumb || !has_size)
        return JPG_WALK_GO_ON;
    const uint64_t t = tiff_at + thumb_value;
    // The thumbnail starts beyond the bytes read, so nothing can be said about it and the main
    // walk goes on. Running out of bytes later in the thumbnail is treated the same way.
    if (t >= n - 1)
        return JPG_WALK_GO_ON;
    if (buffer[t] != 0xFF) {
        file_recovery->offset_error = t;
        jpg_search_marker(file_recovery);
        return JPG_WALK_FINISH;
    }
    if (buffer[t + 1] != 0xD8) {
        file_recovery->offset_error = t + 1;
        return JPG_WALK_FINISH;
    }
    if (t + 6 >= n)
        return JPG_WALK_GO_ON;
    uint64_t j = t + 2;
    // Walks the thumbnail's segments as the main walk does. At the top of each turn j + 4 < n
    // holds, so the marker and length can be read; the tests before j++ and after the length is
    // added keep it so.
    while (true) {
        if (buffer[j] != 0xFF) {
            file_recovery->offset_error = j;
            jpg_search_marker(file_recovery);
            return JPG_WALK_FINISH;
        }
        const unsigned int m = buffer[j + 1];
        if (m == 0xFF) {
            if (j + 5 >= n)
                return JPG_WALK_GO_ON;
            j++;
            continue;
        }
        if (m == 0xDA)
            break;
        const unsigned int thumb_length = fb_be16(buffer, j + 2);
        if (m == 0xC4 && jpg_check_dht(buffer, static_cast<unsigned int>(n), j, static_cast<uint64_t>(thumb_length) + 2) != 0) {
            file_recovery->offset_error = j + 2;
            return JPG_WALK_FINISH;
        }
        if (!jpg_known_marker(m)) {
            log_info("%s thumb unknown marker 0x%02x at 0x%x\n", file_recovery->filename, m, static_cast<unsigned int>(j));
            file_recovery->offset_error = j;
            file_recovery->calculated_file_size = 0;
            return JPG_WALK_FINISH;
        }
        jpg_raise_ok(file_recovery, j);
        j += 2 + static_cast<uint64_t>(thumb_length);
        if (j + 4 >= n)
            return JPG_WALK_GO_ON;
    }
    // The thumbnail's start of scan: keep it when the main chain goes on after the APP1.
    if (next < n && buffer[next] == 0xFF && t + thumb_size < n)
        jpg_save_thumbnail(file_recovery, buffer + t, thumb_size);
    return JPG_WALK_GO_ON;
}

// Rereads the start of the carved file and confirms or refuses the size found by the data checks.
// file_size is set to 0 first and restored only in the last statement, so each early return
// refuses the picture. A cursor of 2 or less means no segment was followed: the walk then still
// reports offsets, but the size stays 0.
void file_check_jpg(file_recovery_t *file_recovery) {
    const uint64_t carved = file_recovery->file_size;
    if (file_recovery->calculated_file_size > 2) {
        file_recovery->flags = 1;
        file_recovery->file_size = 0;
        if (file_recovery->offset_error != 0)
            return;
    } else {
        file_recovery->calculated_file_size = 0;
        file_recovery->file_size = 0;
        file_recovery->offset_error = 0;
        file_recovery->flags = 1;
    }
    file_recovery->extra = 0;
    unsigned char *buffer = jpg_work_buffer(&jpg_check_buffer);
    uint64_t n = 0;
    if (buffer != nullptr && file_recovery->handle != nullptr && my_fseek(file_recovery->handle, 0, SEEK_SET) >= 0)
        n = fread(buffer, 1, JPG_CHECK_BUFFER_SIZE, file_recovery->handle);
    if (n > 0) {
        file_recovery->offset_error = 0;
        // Another picture starting at a block boundary (only boundaries whose tested bytes
        // were all read count).
        const uint64_t blocksize = file_recovery->blocksize;
        // Tests the start of each block but the first for a new picture: SOI followed by EC, or by
        // an APP1 that is not XMP. A hit stays in offset_error, which is enough to refuse the size
        // at the end even when the main walk stops at its start of scan before reaching that
        // block.
        for (uint64_t k = blocksize; blocksize != 0 && k + 4 <= n; k += blocksize) {
            if (buffer[k] != 0xFF || buffer[k + 1] != 0xD8 || buffer[k + 2] != 0xFF)
                continue;
            if (buffer[k + 3] == 0xEC ||
                (buffer[k + 3] == 0xE1 && k + 6 + sizeof(jpg_xmp_prefix) <= n && !jpg_is_xmp(buffer, n, k + 6))) {
                file_recovery->offset_error = k;
                break;
            }
        }
        uint64_t i = 2;
        jpg_walk_result result = JPG_WALK_GO_ON;
        while (result == JPG_WALK_GO_ON && i + 4 < n) {
            // The chain has reached or crossed the block where another picture starts, so the
            // segments from here on don't belong to this one.
            if (file_recovery->offset_error != 0 && i >= file_recovery->offset_error) {
                if (n < i && n < JPG_CHECK_BUFFER_SIZE)
                    file_recovery->offset_error = n;
                return;
            }
            if (buffer[i] != 0xFF) {
                file_recovery->offset_error = i;
                jpg_search_marker(file_recovery);
                break;
            }
            const unsigned int m = buffer[i + 1];
            if (m == 0xFF) {
                i++;
                continue;
            }
            const unsigned int length = fb_be16(buffer, i + 2);
            const uint64_t next = i + 2 + static_cast<uint64_t>(length);
            // The header is sound up to the scan. What follows was already checked by the data
            // checks and isn't walked again.
            if (m == 0xDA) {
                file_recovery->offset_ok = i + 1;
                break;
            }
            if (m == 0xE1) {
                if (i + 10 < n && length + 2 > 10)
                    result = jpg_check_app1(file_recovery, buffer, n, i, next, length);
            } else if (m == 0xC4 && jpg_check_dht(buffer, static_cast<unsigned int>(n), i, static_cast<uint64_t>(length) + 2) != 0) {
                file_recovery->offset_error = i + 2;
                break;
            } else if (!jpg_known_marker(m)) {
                log_info("%s unknown marker 0x%02x at 0x%x\n", file_recovery->filename, m, static_cast<unsigned int>(i + 1));
                file_recovery->offset_error = i + 1;
                file_recovery->calculated_file_size = 0;
                break;
            } else {
                jpg_raise_ok(file_recovery, i + 1);
            }
            i = next;
        }
        // n below the buffer size shows that the file ended, not the buffer. If the buffer was
        // filled instead, a segment leading past it is no error.
        if (result == JPG_WALK_GO_ON && i + 4 >= n && n < i && n < JPG_CHECK_BUFFER_SIZE) {
            // The whole file was read and a segment runs past its end.
            file_recovery->offset_error = n;
            return;
        }
    }
    // A picture whose last segment runs past the carved bytes is not whole: refused, sound
    // up to where the carving stopped.
    if (file_recovery->offset_error == 0 && file_recovery->calculated_file_size > carved)
        file_recovery->offset_error = carved;
    // The only place where a size is given back; it needs offset_error still at 0 after all the
    // checks above.
    if (file_recovery->offset_error == 0)
        file_recovery->file_size = file_recovery->calculated_file_size;
}

// Checks the first picture with file_check_jpg, then finds the MPF segment again and takes the
// size from its index. The carved size is put back in between because it is the limit the index is
// compared with. Reaching the start of scan without an MPF segment refuses the file.
void file_check_mpo(file_recovery_t *file_recovery) {
    const uint64_t carved = file_recovery->file_size;
    file_check_jpg(file_recovery);
    if (file_recovery->file_size == 0)
        return;
    file_recovery->file_size = carved;
    unsigned char buffer[512];
    uint64_t offset = 2;
    while (true) {
        if (my_fseek(file_recovery->handle, static_cast<int64_t>(offset), SEEK_SET) < 0) {
            file_recovery->file_size = 0;
            return;
        }
        const uint64_t read = fread(buffer, 1, sizeof(buffer), file_recovery->handle);
        if (read < 8 || buffer[0] != 0xFF || buffer[1] == 0xDA) {
            file_recovery->file_size = 0;
            return;
        }
        const uint64_t length = fb_be16(buffer, 2);
        if (buffer[1] == 0xE2 && memcmp(buffer + 4, mpf_identifier, 4) == 0) {
            // The bytes behind the marker that were really read: with length 600, a full read of
            // 512 leaves 510, while with length 88 it is 88. The minimum of 12 makes the four
            // bytes of the byte-order mark readable.
            const uint64_t usable = read < length + 2 ? read - 2 : length;
            int be;
            if (usable < 12 || !jpg_mp_byte_order(buffer + 8, &be)) {
                file_recovery->file_size = 0;
                return;
            }
            const uint64_t size = be ? check_mpo_be(buffer + 8, offset + 8, usable - 8)
                                     : check_mpo_le(buffer + 8, offset + 8, usable - 8);
            // An index that can't be used, or that ends beyond the carved bytes, refuses the file;
            // a smaller end cuts off what was carved behind the last picture.
            file_recovery->file_size = size != 0 && size <= carved ? size : 0;
            return;
        }
        // The step is at least 2 bytes even on a length of 0, so the loop always moves on and ends
        // at a short read at the latest.
        offset += 2 + length;
    }
}

// file_tiff_walk.cpp - the size of a found TIFF-based file: a walk over its image file
// directories (chained IFDs, SubIFDs, Exif IFDs) that takes the largest end offset of
// everything they reference.  The walk reads the found file through its handle.
#include <cstdlib>
#include <cstring>

#include "formats/file_bytes.h"
#include "formats/file_tiff.h"

// file_check_tiff reads the 8-byte header and starts tiff_walk at the first directory in the byte
// order found there. The walk calls itself for nested directories, with depth one higher and a new
// chain count, and for the next directory, with the same depth and the count one higher. Each call
// returns the largest end offset seen, and all ones stands for failure, which wins any maximum it
// enters. The final check compares the result with the size found and keeps, replaces or zeroes
// that size.
#define TIFF_WALK_FAILED UINT64_MAX
// One read covers the count and at most (8192 - 2) / 12 = 682 entries.
#define TIFF_IFD_READ 8192
#define TIFF_MAX_DEPTH 5
// Reaching the limit is a failure: directories numbered 0 to 16 are read and the next is refused.
#define TIFF_MAX_CHAIN 17
#define TIFF_MAX_SUBIFDS 32
// Keeps the work arrays of parse_strip small: 2048 values of 8 bytes make 16384 bytes each.
#define TIFF_MAX_STRIPS 2048

// The size the last file check computed.
static uint64_t calculated_file_size = 0;

uint64_t tiff_last_calculated_file_size(void) { return calculated_file_size; }

// A directory entry that carries a list of values.
struct tiff_list {
    // Set only for entries with at least two values; a single value goes into the plain variables
    // of tiff_walk instead.
    int present;
    unsigned int type;
    uint32_t count;
    unsigned char field[4]; // the value field as stored: the values, or their offset
};

static uint64_t tiff_max(const uint64_t a, const uint64_t b) { return a > b ? a : b; }

// Reads size bytes at offset of the found file; 0 on a failed seek or a short read.
static int tiff_read_at(FILE *handle, const uint64_t offset, void *buffer, const size_t size) {
    if (my_fseek(handle, static_cast<int64_t>(offset), SEEK_SET) < 0)
        return 0;
    return fread(buffer, 1, size, handle) == size;
}

// The n first values of a strip or tile list (SHORT or LONG), from the entry itself when
// they fit in its value field, else from the found file.  0 on a failed read.
static int tiff_list_values(FILE *handle, const tiff_list *list, const uint32_t n, const int be, uint64_t *values) {
    // parse_strip admits only SHORT and LONG, so the width is 2 or 4; the conversion below relies
    // on that.
    const unsigned int width = type2size(list->type);
    const uint64_t bytes = static_cast<uint64_t>(width) * n;
    unsigned char *raw;
    // Two SHORTs take 4 bytes and sit in the entry itself; two LONGs take 8, so the field holds
    // their file offset. The small case is copied to the heap too, so that one free serves both.
    if (static_cast<uint64_t>(width) * list->count <= 4) {
        raw = static_cast<unsigned char *>(malloc(4));
        if (raw == nullptr)
            return 0;
        memcpy(raw, list->field, 4);
    } else {
        raw = static_cast<unsigned char *>(malloc(bytes));
        if (raw == nullptr || !tiff_read_at(handle, fb_u32(list->field, 0, be), raw, bytes)) {
            free(raw);
            return 0;
        }
    }
    for (uint32_t i = 0; i < n; i++)
        values[i] = width == 2 ? fb_u16(raw, 2 * static_cast<uint64_t>(i), be) : fb_u32(raw, 4 * static_cast<uint64_t>(i), be);
    free(raw);
    return 1;
}

// The largest offset + byte count of a pair of strip (or tile) lists, or TIFF_WALK_FAILED.
// SHORT and LONG lists are both taken.
static uint64_t parse_strip(FILE *handle, const tiff_list *offsets, const tiff_list *bytecounts, const int be) {
    // Offsets and byte counts are paired by index, so unequal lists cannot be matched up. The
    // failure returned here fails the whole directory.
    if (offsets->count != bytecounts->count || offsets->count == 0)
        return TIFF_WALK_FAILED;
    if ((offsets->type != 3 && offsets->type != 4) || (bytecounts->type != 3 && bytecounts->type != 4))
        return TIFF_WALK_FAILED;
    const uint32_t n = offsets->count < TIFF_MAX_STRIPS ? offsets->count : TIFF_MAX_STRIPS;
    uint64_t *starts = static_cast<uint64_t *>(malloc(sizeof(uint64_t) * n));
    uint64_t *lengths = static_cast<uint64_t *>(malloc(sizeof(uint64_t) * n));
    uint64_t result = TIFF_WALK_FAILED;
    // All failures leave result at all ones and still reach both frees, where a null pointer does
    // no harm.
    if (starts != nullptr && lengths != nullptr && tiff_list_values(handle, offsets, n, be, starts) &&
        tiff_list_values(handle, bytecounts, n, be, lengths)) {
        result = 0;
        // Both values come from fields of at most 32 bits, so their 64-bit sum can neither
        // overflow nor equal the failure mark.
        for (uint32_t i = 0; i < n; i++)
            result = tiff_max(result, starts[i] + lengths[i]);
    }
    free(starts);
    free(lengths);
    return result;
}

static int tiff_extension_is(const file_recovery_t *file_recovery, const char *extension) {
    return file_recovery->extension != nullptr && strcmp(file_recovery->extension, extension) == 0;
}

static uint64_t tiff_walk(file_recovery_t *file_recovery, const uint32_t diroff, const unsigned int depth,
                          const unsigned int count, unsigned int *budget, const int be);

// Walks the IFDs whose offsets a SubIFD, Exif or IFD-pointer list holds; their largest end,
// or TIFF_WALK_FAILED.
static uint64_t tiff_walk_list(file_recovery_t *file_recovery, const uint32_t value_offset, const uint32_t count,
                               const unsigned int depth, unsigned int *budget, const int be) {
    unsigned char raw[4 * TIFF_MAX_SUBIFDS];
    // Offsets beyond the first 32 are not followed, which keeps the read within raw.
    const uint32_t n = count < TIFF_MAX_SUBIFDS ? count : TIFF_MAX_SUBIFDS;
    if (!tiff_read_at(file_recovery->handle, value_offset, raw, 4 * static_cast<size_t>(n)))
        return TIFF_WALK_FAILED;
    uint64_t max = 0;
    for (uint32_t i = 0; i < n; i++) {
        // A nested directory starts a chain of its own, hence the 0, but draws on the same budget.
        const uint64_t sub = tiff_walk(file_recovery, fb_u32(raw, 4 * static_cast<uint64_t>(i), be), depth + 1, 0, budget, be);
        if (sub == TIFF_WALK_FAILED)
            return TIFF_WALK_FAILED;
        max = tiff_max(max, sub);
    }
    return max;
}

// One IFD and everything it leads to.  The little-endian walk ignores a failed next IFD;
// the big-endian one fails with it, and walks a single SubIFD whatever the extension.
static uint64_t tiff_walk(file_recovery_t *file_recovery, const uint32_t diroff, const unsigned int depth,
                          const unsigned int count, unsigned int *budget, const int be) {
    // The budget is tested before it is lowered, so it cannot wrap below 0. As all branches share
    // it, directories that point back at each other also come to an end.
    if (count == TIFF_MAX_CHAIN || diroff < 8 || depth == TIFF_MAX_DEPTH || *budget == 0)
        return TIFF_WALK_FAILED;
    (*budget)--;
    FILE *handle = file_recovery->handle;
    if (my_fseek(handle, diroff, SEEK_SET) < 0)
        return TIFF_WALK_FAILED;
    unsigned char *ifd = static_cast<unsigned char *>(malloc(TIFF_IFD_READ));
    if (ifd == nullptr)
        return TIFF_WALK_FAILED;
    const size_t read = fread(ifd, 1, TIFF_IFD_READ, handle);
    uint64_t n = read >= 2 ? fb_u16(ifd, 0, be) : 0;
    // Limits the count to whole entries actually read: 100 bytes hold (100 - 2) / 12 = 8. The test
    // on read keeps the subtraction from wrapping.
    if (read >= 2 && (read - 2) / 12 < n)
        n = (read - 2) / 12;
    if (n == 0) {
        free(ifd);
        return TIFF_WALK_FAILED;
    }
    uint64_t max = 0;
    uint32_t strip_offset = 0, strip_bytecount = 0, tile_offset = 0, tile_bytecount = 0;
    uint32_t jpeg_offset = 0, jpeg_length = 0, image_offset = 0, image_bytecount = 0;
    uint32_t alpha_offset = 0, alpha_bytecount = 0;
    tiff_list strips = {}, strip_counts = {}, tiles = {}, tile_counts = {};
    for (uint64_t k = 0; k < n; k++) {
        const unsigned char *entry = ifd + 2 + 12 * k;
        const unsigned int tag = fb_u16(entry, 0, be);
        const unsigned int type = fb_u16(entry, 2, be);
        const uint32_t entry_count = fb_u32(entry, 4, be);
        const uint32_t value = fb_u32(entry, 8, be);
        const uint64_t size = static_cast<uint64_t>(type2size(type)) * entry_count;
        // Values that need more than 4 bytes lie elsewhere and the field is their offset: 300
        // SHORTs at 1000 end at 1600. A single value of this size has nothing more to give; longer
        // lists go on to the second switch.
        if (size > 4) {
            max = tiff_max(max, static_cast<uint64_t>(value) + size);
            if (entry_count == 1)
                continue;
        } else if (entry_count == 1) {
            // A SHORT fills the first two bytes of the field, so it must be read as 16 bits:
            // big-endian 256 is stored as 01 00 00 00, which as a LONG would be 16777216.
            const uint32_t single = type == 3 ? fb_u16(entry, 8, be) : type == 4 ? value : type == 1 ? entry[8] : 0;
            uint64_t sub = 0;
            switch (tag) {
            case TIFF_TAG_STRIPOFFSETS: strip_offset = single; break;
            case TIFF_TAG_STRIPBYTECOUNTS: strip_bytecount = single; break;
            case TIFF_TAG_TILEOFFSETS: tile_offset = single; break;
            case TIFF_TAG_TILEBYTECOUNTS: tile_bytecount = single; break;
            case TIFF_TAG_JPEGIFOFFSET: jpeg_offset = single; break;
            case TIFF_TAG_JPEGIFBYTECOUNT: jpeg_length = single; break;
            case TIFF_TAG_IMAGEOFFSET: image_offset = single; break;
            case TIFF_TAG_IMAGEBYTECOUNT: image_bytecount = single; break;
            case TIFF_TAG_ALPHAOFFSET: alpha_offset = single; break;
            case TIFF_TAG_ALPHABYTECOUNT: alpha_bytecount = single; break;
            case TIFF_TAG_SUBIFD:
                // For this extension the SubIFD is not walked; its offset alone counts towards the
                // size.
                if (!be && tiff_extension_is(file_recovery, "arw")) {
                    max = tiff_max(max, single);
                    break;
                }
                [[fallthrough]];
            case TIFF_TAG_IFD_POINTER:
            case TIFF_TAG_EXIFIFD:
                sub = tiff_walk(file_recovery, single, depth + 1, 0, budget, be);
                break;
            default:
                break;
            }
            if (sub == TIFF_WALK_FAILED) {
                free(ifd);
                return TIFF_WALK_FAILED;
            }
            max = tiff_max(max, sub);
            continue;
        }
        // Entries with one value have been dealt with, so this skips those that announce none.
        if (entry_count <= 1)
            continue;
        tiff_list *list = nullptr;
        uint64_t sub = 0;
        switch (tag) {
        case TIFF_TAG_STRIPOFFSETS: list = &strips; break;
        case TIFF_TAG_STRIPBYTECOUNTS: list = &strip_counts; break;
        case TIFF_TAG_TILEOFFSETS: list = &tiles; break;
        case TIFF_TAG_TILEBYTECOUNTS: list = &tile_counts; break;
        case TIFF_TAG_SUBIFD:
        case TIFF_TAG_IFD_POINTER:
        case TIFF_TAG_EXIFIFD:
            // Two or more LONGs need at least 8 bytes, so value is certain to be the offset of the
            // list here.
            if (type == 4)
                sub = tiff_walk_list(file_recovery, value, entry_count, depth, budget, be);
            break;
        default:
            break;
        }
        if (sub == TIFF_WALK_FAILED) {
            free(ifd);
            return TIFF_WALK_FAILED;
        }
        max = tiff_max(max, sub);
        if (list != nullptr) {
            // Lists are only noted now, since the matching one may come later; if a tag is
            // repeated, the last entry counts.
            list->present = 1;
            list->type = type;
            list->count = entry_count;
            memcpy(list->field, entry + 8, 4);
        }
    }
    const uint64_t next_at = 2 + 12 * n;
    // A next offset outside the bytes read is taken as 0, the end of the chain.
    const uint32_t next = next_at + 4 <= read ? fb_u32(ifd, next_at, be) : 0;
    // Released before the chain is followed, so chained directories do not each hold 8192 bytes;
    // only the nested levels do, five at most.
    free(ifd);
    // The pairs are added up after the loop because their two halves may come in any order. A byte
    // count of 0, also the starting value, means there is nothing to add.
    if (alpha_bytecount != 0)
        max = tiff_max(max, static_cast<uint64_t>(alpha_offset) + alpha_bytecount);
    if (image_bytecount != 0)
        max = tiff_max(max, static_cast<uint64_t>(image_offset) + image_bytecount);
    if (jpeg_length != 0)
        max = tiff_max(max, static_cast<uint64_t>(jpeg_offset) + jpeg_length);
    if (strip_bytecount != 0 && strip_offset != 0xFFFFFFFF)
        max = tiff_max(max, static_cast<uint64_t>(strip_offset) + strip_bytecount);
    if (tile_bytecount != 0 && tile_offset != 0xFFFFFFFF)
        max = tiff_max(max, static_cast<uint64_t>(tile_offset) + tile_bytecount);
    // A failed list gives all ones, which is also the walk's failure.
    if (strips.present && strip_counts.present)
        max = tiff_max(max, parse_strip(handle, &strips, &strip_counts, be));
    if (tiles.present && tile_counts.present)
        max = tiff_max(max, parse_strip(handle, &tiles, &tile_counts, be));
    if (max == TIFF_WALK_FAILED)
        return TIFF_WALK_FAILED;
    if (next != 0) {
        // In the little-endian walk a failure here leaves the size gathered so far in place.
        const uint64_t chained = tiff_walk(file_recovery, next, depth, count + 1, budget, be);
        if (be || chained != TIFF_WALK_FAILED)
            max = tiff_max(max, chained);
    }
    return max;
}

uint64_t header_check_tiff_le(file_recovery_t *file_recovery, const uint32_t diroff, const unsigned int depth,
                              const unsigned int count, unsigned int *budget) {
    return tiff_walk(file_recovery, diroff, depth, count, budget, 0);
}

uint64_t header_check_tiff_be(file_recovery_t *file_recovery, const uint32_t diroff, const unsigned int depth,
                              const unsigned int count, unsigned int *budget) {
    return tiff_walk(file_recovery, diroff, depth, count, budget, 1);
}

void file_check_tiff(file_recovery_t *file_recovery) {
    static const char *const sized_extensions[] = {"cr2", "dcr", "nef", "orf", "pef", "wdp"};
    unsigned char header[8];
    // Reset first, so that a failed read does not leave the result of an earlier file behind.
    calculated_file_size = 0;
    if (file_recovery->handle == nullptr || !tiff_read_at(file_recovery->handle, 0, header, sizeof(header))) {
        file_recovery->file_size = 0;
        return;
    }
    unsigned int budget = TIFF_IFD_BUDGET;
    if (header[0] == 'I' && header[1] == 'I')
        calculated_file_size = header_check_tiff_le(file_recovery, fb_le32(header, 4), 0, 0, &budget);
    else if (header[0] == 'M' && header[1] == 'M')
        calculated_file_size = header_check_tiff_be(file_recovery, fb_be32(header, 4), 0, 0, &budget);
    // The unsigned subtraction joins three refusals in one test: 0 wraps to all ones, a failed
    // walk stays huge, and a size beyond the data found is too large. With 1000 computed, 999
    // found bytes are refused and 1000 are kept.
    if (calculated_file_size - 1 >= file_recovery->file_size) {
        file_recovery->file_size = 0;
        return;
    }
    // A "tif" is cut to the computed size only above 1 GiB (1073741824 bytes). Unless its
    // extension is in the list, any other file keeps the size found, and the walk served only to
    // validate it.
    int sized = tiff_extension_is(file_recovery, "tif") && calculated_file_size > 1073741824;
    for (const char *extension : sized_extensions)
        sized = sized || tiff_extension_is(file_recovery, extension);
    if (sized)
        file_recovery->file_size = calculated_file_size;
}

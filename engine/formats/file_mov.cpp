// file_mov.cpp - QuickTime and ISO media.  A file is a chain of top-level atoms, each
// announcing its own size; the header check walks the first atoms in the header block until
// one tells the kind of file, and the data check follows the chain block by block so that
// the file ends after its last known top-level atom.
#include "formats/file_mov.h"

#include <cstring>

#include "carve/file_list.h"
#include "core/log.h"
#include "formats/file_bytes.h"

namespace {

// The inner and top-level atoms that may start a block; "ftyp" has its own check.
const char *const mov_signatures[] = {"cmov", "cmvd", "dcom", "free", "ftyp", "jp2h", "mdat",
                                      "mdia", "moov", "PICT", "pnot", "skip", "stbl", "trak",
                                      "wide", "jP  ", "stsc", "stsz", "udta", "stss"};

// Top-level atoms that the chain may hold.  A fragmented file (as written to a pipe, or by a
// recorder that keeps each few seconds playable) follows its moov with movie fragments
// ("moof" and their "mdat"), segment types and indexes ("styp", "sidx"), and may end with
// a fragment random-access index ("mfra").
const char mov_top_level[][5] = {"cmov", "cmvd", "dcom", "free", "frea", "ftyp", "jp2h", "mdat", "mdia", "mfra",
                                 "moof", "moov", "PICT", "pnot", "sidx", "skip", "stbl", "styp", "thum", "trak",
                                 "uuid", "wide"};

// XML text of another format that reads as an "mdat" atom.
const unsigned char mov_mdat_text[16] = {'d', 'e', 'r', '.', 'm', 'd', 'a', 't',
                                         '"', ' ', 'a', 'n', 'i', 'm', '=', '"'};

int mov_is_printable(const unsigned char c) { return c >= 0x20 && c < 0x7F; }

int mov_is_top_level(const unsigned char *type) {
    for (const char *known : mov_top_level)
        if (std::memcmp(type, known, 4) == 0)
            return 1;
    return 0;
}

// What an ftyp atom's major brand makes of the file.
struct mov_brand {
    const char *brand;
    unsigned int length; // bytes of the brand compared
    const char *extension;
};
const mov_brand mov_brands[] = {
    {"isom", 4, "mp4"}, {"mp41", 4, "mp4"}, {"mp42", 4, "mp4"}, {"mmp4", 4, "mp4"}, {"M4B", 3, "mp4"},
    {"M4P", 3, "mp4"},  {"M4A ", 4, "m4p"}, {"3gp", 3, "3gp"},  {"3g2", 3, "3g2"},  {"jp2 ", 4, "jp2"},
    {"qt  ", 4, "mov"},
};

int mov_accept(const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new, const char *extension,
               const uint64_t atom_end) {
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = extension;
    if (std::strcmp(extension, "jp2") == 0)
        return 1; // ends at the next header or the maximum size
    if (std::strcmp(extension, "mov") == 0)
        file_recovery_new->file_rename = &file_rename_mov;
    // A 3GPP2 file always gets its checks; the others only when the search's blocks can hold
    // an atom header.
    if (file_recovery->blocksize >= 16 || std::strcmp(extension, "3g2") == 0) {
        file_recovery_new->data_check = &data_check_mov;
        file_recovery_new->file_check = &file_check_mov;
        file_recovery_new->calculated_file_size = atom_end;
    }
    return 1;
}

} // namespace

int header_check_mov_aux(const unsigned char *buffer, const unsigned int buffer_size,
                         const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                         file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (buffer_size <= 16)
        return 0;
    const uint64_t limit = buffer_size - 16;
    uint64_t i = 0;
    while (i < limit) {
        uint64_t size = fb_be32(buffer, i);
        if (size == 1) {
            size = fb_be64(buffer, i + 8);
            if (size <= 15)
                return 0;
        } else if (size < 8) {
            return 0;
        }
        const unsigned char *type = buffer + i + 4;
        const uint64_t atom_end = fb_next(i, size);
        if (std::memcmp(type, "pnot", 4) == 0)
            return size == 20 ? mov_accept(file_recovery, file_recovery_new, "mov", atom_end) : 0;
        if (std::memcmp(type, "wide", 4) == 0)
            return size == 8 ? mov_accept(file_recovery, file_recovery_new, "mov", atom_end) : 0;
        if (std::memcmp(type, "moov", 4) == 0)
            return size <= 16777216 ? mov_accept(file_recovery, file_recovery_new, "mov", atom_end) : 0;
        if (std::memcmp(type, "mdat", 4) == 0) {
            if (std::memcmp(buffer, mov_mdat_text, sizeof(mov_mdat_text)) == 0)
                return 0;
            if (file_recovery->file_stat != nullptr && buffer[8] == 'a' && mov_is_printable(buffer[0]) &&
                mov_is_printable(buffer[1]) && mov_is_printable(buffer[2]) && mov_is_printable(buffer[3])) {
                header_ignored(file_recovery_new);
                return 0;
            }
            return atom_end != 0 ? mov_accept(file_recovery, file_recovery_new, "mov", atom_end) : 0;
        }
        if (std::memcmp(type, "ftyp", 4) == 0) {
            if (size < 20 || size > 256 || size % 4 != 0)
                return 0;
            for (const mov_brand &b : mov_brands)
                if (std::memcmp(buffer + i + 8, b.brand, b.length) == 0)
                    return mov_accept(file_recovery, file_recovery_new, b.extension, atom_end);
        }
        // Any other atom is skipped; one whose end wraps ends the walk.
        if (atom_end == 0)
            return 0;
        i = atom_end;
    }
    return 0;
}

int header_check_mov(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_mov &&
        (file_recovery->calculated_file_size == file_recovery->file_size || file_recovery->blocksize < 16)) {
        header_ignored(file_recovery_new);
        return 0;
    }
    return header_check_mov_aux(buffer, buffer_size, safe_header_only, file_recovery, file_recovery_new);
}

data_check_t data_check_mov(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    uint64_t pos = file_recovery->calculated_file_size;
    if (pos + half < file_recovery->file_size)
        return DC_CONTINUE;
    while (true) {
        if (pos + 8 > file_recovery->file_size + half)
            return DC_CONTINUE;
        const uint64_t i = pos + half - file_recovery->file_size;
        uint64_t size = fb_be32(buffer, i);
        if (size == 1) {
            if (pos + 16 > file_recovery->file_size + half)
                return DC_CONTINUE;
            size = fb_be64(buffer, i + 8);
            if (size <= 15)
                return DC_STOP;
        } else if (size < 8) {
            return DC_STOP;
        }
        const unsigned char *type = buffer + i + 4;
        if (!mov_is_top_level(type)) {
            if (type[0] != 0 || type[1] != 0 || type[2] != 0 || type[3] != 0)
                log_warning("file_mov: unknown atom 0x%02x%02x%02x%02x at %llu\n", type[0], type[1], type[2],
                            type[3], static_cast<unsigned long long>(pos));
            return DC_STOP;
        }
        // An atom whose end wraps ends the file after the atoms before it.
        pos = fb_next(pos, size);
        if (pos == 0)
            return DC_STOP;
        file_recovery->calculated_file_size = pos;
    }
}

void file_check_mov(file_recovery_t *file_recovery) { file_check_size(file_recovery); }

void file_rename_mov(file_recovery_t *file_recovery) {
    unsigned char buffer[512];
    if (file_read_recorded(file_recovery, buffer, sizeof(buffer)) != sizeof(buffer))
        return;
    buffer[8] = 0;
    file_rename(file_recovery, buffer, sizeof(buffer), 4, nullptr, 1);
}

void register_header_check_mov(file_stat_t *file_stat) {
    for (const char *signature : mov_signatures)
        register_header_check(4, signature, 4,
                              std::strcmp(signature, "ftyp") == 0 ? &header_check_mov_aux : &header_check_mov,
                              file_stat);
}

void register_header_check_mov_mdat(file_stat_t *file_stat) {
    register_header_check(4, "mdat", 4, &header_check_mov_aux, file_stat);
}

// file_zip.cpp - ZIP archives ("PK" 03 04) and the formats built on them.  The header
// check names the format from the first local entry; the file check walks the records
// (local entries, data descriptors, the central directory, digital signatures, the zip64
// end record and its locator) up to the end of the central directory, reading only
// headers and names and seeking over the data; the rename walks the entries again to name
// the format from the member names.  An extra block is read only when a size or offset of
// FFFFFFFF sends the walk to its zip64 field, which may stand anywhere among its fields.
//
// The end of a member whose sizes follow its data (general flag bit 3) is found by
// looking for the descriptor: with its signature ("PK" 07 08) or without it, in the
// 12-byte form or the zip64 form with 8-byte sizes; a descriptor counts only where the
// compressed size it holds is the length of the data before it.
//
// The records' fields are read by evidence/zip_records, as the whole-file check reads them.
#include "formats/file_zip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "carve/file_found.h"
#include "carve/file_list.h"
#include "carve/quarnelo.h"
#include "core/common.h"
#include "core/log.h"
#include "evidence/zip_records.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "winapi.h"

namespace {

const unsigned char zip_header[4] = {'P', 'K', 0x03, 0x04};
const unsigned char winzip_header[8] = {'P', 'K', '0', '0', 'P', 'K', 0x03, 0x04};

namespace zr = zip_records;

// What the walk of one archive learns, kept between its records.
char first_filename[256];            // the first non-empty member name
int msoffice = 0;                    // a member "[Content_Types].xml" was seen
int sh3d = 0;                        // the first member is "Home"
const char *ext_msoffice = nullptr;  // the office extension the member paths suggest
uint64_t expected_compressed_size = 0; // the data length before the descriptor found last
unsigned int expected_descriptor_size = 12; // the bytes after that descriptor's signature
std::vector<uint64_t> walked_entries;  // where the walk met each local entry (increasing)
std::vector<uint64_t> listed_entries;  // the local entry offsets the central directory gives
std::vector<uint64_t> walked_members;  // the members a walk that ended found (listed and met)

struct zip_media_type {
    const char *type;
    const char *extension;
};

// The media types a "mimetype" member holds, each matched at the member's stored length.
const zip_media_type zip_media_types[] = {
    {"image/openraster", "ora"},
    {"application/epub+zip", "epub"},
    {"application/vnd.sun.xml.calc", "sxc"},
    {"application/vnd.sun.xml.draw", "sxd"},
    {"application/vnd.sun.xml.writer", "sxw"},
    {"application/vnd.sun.xml.impress", "sxi"},
    {"application/vnd.oasis.opendocument.text", "odt"},
    {"application/vnd.oasis.opendocument.graphics", "odg"},
    {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {"application/vnd.oasis.opendocument.presentation", "odp"},
};

const char krita_type[] = "application/x-krita";

bool zip_starts(const unsigned char *p, const uint64_t avail, const char *text) {
    const size_t n = strlen(text);
    return avail >= n && memcmp(p, text, n) == 0;
}

bool zip_is(const unsigned char *name, const uint64_t length, const char *text) {
    return length == strlen(text) && memcmp(name, text, length) == 0;
}

bool zip_is_nocase(const unsigned char *name, const uint64_t length, const char *text) {
    return length == strlen(text) && strncasecmp(reinterpret_cast<const char *>(name), text, length) == 0;
}

bool zip_contains(const unsigned char *p, const uint64_t avail, const char *text) {
    return memmem(p, avail, text, strlen(text)) != nullptr;
}

// The extension the content of a "mimetype" member gives: content holds avail bytes, size
// is the member's compressed size.
const char *zip_media_extension(const unsigned char *content, const uint64_t avail, const uint64_t size) {
    for (const zip_media_type &m : zip_media_types)
        if (size == strlen(m.type) && zip_starts(content, avail, m.type))
            return m.extension;
    if (zip_starts(content, avail, krita_type))
        return "kra";
    return "sxw";
}

// The office extension a member path suggests, or nullptr.
const char *zip_office_guess(const unsigned char *name, const uint64_t length) {
    if (zip_starts(name, length, "word/"))
        return "docx";
    if (zip_starts(name, length, "xl/"))
        return "xlsx";
    if (zip_starts(name, length, "ppt/"))
        return "pptx";
    if (zip_starts(name, length, "visio/"))
        return "vsdx";
    return nullptr;
}

// The walk reads the archive through a window of its own.  Its records are small and lie
// close together (a central directory entry is a hundred bytes or so), and a C stream
// drops its buffer at every seek and reads its whole buffer again after it: an archive of
// small members was read ten times over.  A seek here only moves the walk's position;
// a read outside the window fills the window from that position, with 4 KiB after a jump
// (over a member's data) and twice as much as the last fill, up to 64 KiB, where the
// read goes on from the window's end (the central directory).  The window holds the
// bytes of one handle and is emptied at each walk's start (zip_input_reset), since a
// stream's bytes may differ from one walk to the next (a file in progress grows).
struct zip_input {
    FILE *handle = nullptr;
    uint64_t pos = 0;    // the walk's position in the handle
    uint64_t start = 0;  // the handle's offset of window[0]
    size_t held = 0;     // the bytes the window holds
    size_t filled = 0;   // the bytes asked for at the last fill
    std::vector<unsigned char> window;
    uint64_t fetched = 0; // the bytes read from handles, never reset: walks measure their cost by it
};
zip_input zin;
const size_t ZIP_WINDOW = 64 * 1024;
const size_t ZIP_FIRST_FILL = 4096;

void zip_input_reset(FILE *handle) {
    zin.handle = handle;
    zin.pos = 0;
    zin.start = 0;
    zin.held = 0;
    zin.filled = 0;
}

// Moves the walk's position to at (the handle itself is read from there at the next read
// the window cannot serve).
int zip_seek(FILE *handle, const uint64_t at) {
    if (handle != zin.handle)
        zip_input_reset(handle);
    zin.pos = at;
    return 0;
}

// Reads up to size bytes at the walk's position and moves it on by what was read: fewer
// only at the handle's end or when a read of the handle fails.
size_t zip_fread(void *buffer, const size_t size, FILE *handle) {
    if (handle != zin.handle)
        zip_input_reset(handle);
    unsigned char *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < size) {
        if (zin.pos >= zin.start && zin.pos < zin.start + zin.held) {
            const size_t at = static_cast<size_t>(zin.pos - zin.start);
            const size_t n = std::min(size - done, zin.held - at);
            memcpy(out + done, zin.window.data() + at, n);
            done += n;
            zin.pos += n;
            continue;
        }
        // A read as large as the window goes straight to the caller's buffer.
        if (size - done >= ZIP_WINDOW) {
            if (fseeko(handle, static_cast<off_t>(zin.pos), SEEK_SET) != 0)
                break;
            const size_t got = fread(out + done, 1, size - done, handle);
            zin.fetched += got;
            done += got;
            zin.pos += got;
            break;
        }
        const bool goes_on = zin.held > 0 && zin.pos == zin.start + zin.held;
        const size_t fill = goes_on ? std::min(2 * zin.filled, ZIP_WINDOW) : ZIP_FIRST_FILL;
        zin.window.resize(ZIP_WINDOW);
        zin.start = zin.pos;
        zin.held = 0;
        zin.filled = fill;
        if (fseeko(handle, static_cast<off_t>(zin.pos), SEEK_SET) != 0)
            break;
        zin.held = fread(zin.window.data(), 1, fill, handle);
        zin.fetched += zin.held;
        if (zin.held == 0)
            break;
    }
    return done;
}

bool zip_read(FILE *handle, void *buffer, const size_t size) { return zip_fread(buffer, size, handle) == size; }

// Moves the walk size bytes on from its position (the record's file_size, where the
// handle stands).  -1 when the end would lie at 2^63 or beyond or the seek fails.
int zip_skip(file_recovery_t *fr, const uint64_t size) {
    if (size == 0)
        return 0;
    const uint64_t to = fb_next(fr->file_size, size);
    if (to == 0 || zip_seek(fr->handle, to) < 0)
        return -1;
    fr->file_size = to;
    return 0;
}

// The extra block of extra_length bytes where the handle stands, read whole (its bytes up
// to the end of the file when it is cut); the handle is left after what was read.
std::vector<unsigned char> zip_read_extra(FILE *handle, const size_t extra_length) {
    std::vector<unsigned char> block(extra_length);
    block.resize(zip_fread(block.data(), block.size(), handle));
    return block;
}

bool zip_is_record(const unsigned char *p) {
    if (p[0] != 'P' || p[1] != 'K')
        return false;
    const uint32_t signature = zr::signature_of(p);
    return signature == zr::LOCAL_HEADER || signature == zr::CENTRAL_HEADER || signature == zr::DIGITAL_SIGNATURE ||
           signature == zr::ZIP64_END_RECORD || signature == zr::END_RECORD;
}

// The ways a member's data can end at a "PK" met by the descriptor search.
enum zip_data_end {
    ZIP_NOT_END = 0,
    ZIP_SIGNED_DESCRIPTOR,   // a descriptor with its signature starts here
    ZIP_UNSIGNED_DESCRIPTOR, // the next record starts here, after a descriptor without signature
};

// Whether a member whose data starts at data_start ends at at, where the search met the
// four bytes sig ("PK" ...); for a signed descriptor, *body receives its length after the
// signature (12, or 20 for the zip64 form).  The bytes around at are read from the handle.
zip_data_end zip_data_end_at(FILE *handle, const uint64_t data_start, const uint64_t at, const unsigned char *sig,
                             unsigned int *body) {
    const uint32_t signature = zr::signature_of(sig);
    if (signature != zr::DESCRIPTOR && signature != zr::LOCAL_HEADER && signature != zr::CENTRAL_HEADER)
        return ZIP_NOT_END;
    const uint64_t length = at - data_start; // the data before at
    // 20 bytes before at, 28 from at on: the unsigned descriptor forms and a signed one
    // with the signature of the record after it.
    unsigned char w[48];
    memset(w, 0, sizeof(w));
    const uint64_t from = length >= 20 ? at - 20 : data_start;
    if (zip_seek(handle, from) < 0)
        return ZIP_NOT_END;
    const size_t got = zip_fread(w, sizeof(w), handle);
    const uint64_t a = at - from; // at inside w
    const size_t from_at = got > a ? got - a : 0; // the bytes read from at on
    zr::descriptor d;
    if (signature == zr::DESCRIPTOR) {
        const size_t short_length = zr::descriptor_length(true, false);
        const size_t wide_length = zr::descriptor_length(true, true);
        const bool short_form = zr::read_descriptor(w + a, from_at, true, false, &d) && d.packed == length;
        if (short_form && from_at >= short_length + 4 && zip_is_record(w + a + short_length)) {
            *body = short_length - 4;
            return ZIP_SIGNED_DESCRIPTOR;
        }
        if (zr::read_descriptor(w + a, from_at, true, true, &d) && d.packed == length && from_at >= wide_length + 4 &&
            zip_is_record(w + a + wide_length)) {
            *body = wide_length - 4;
            return ZIP_SIGNED_DESCRIPTOR;
        }
        if (short_form) {
            *body = short_length - 4;
            return ZIP_SIGNED_DESCRIPTOR;
        }
        return ZIP_NOT_END;
    }
    // Without its signature, the descriptor ends right before the record at at; the data
    // before it is what its packed size says.
    for (const bool wide : {false, true}) {
        const size_t n = zr::descriptor_length(false, wide);
        if (length >= n && got >= a && zr::read_descriptor(w + a - n, n, false, wide, &d) && d.packed == length - n)
            return ZIP_UNSIGNED_DESCRIPTOR;
    }
    return ZIP_NOT_END;
}

// Finds the end of a member's data that a descriptor closes, the walk standing skipped
// bytes after the data's start.  On a signed descriptor the walk stops at its signature
// and expected_compressed_size holds the data's length; after an unsigned one it stops at
// the next record.  -1 when the file ends first or a seek fails.
int zip_find_descriptor(file_recovery_t *fr, const uint64_t skipped) {
    FILE *handle = fr->handle;
    const uint64_t data_start = fr->file_size - skipped;
    uint64_t pos = fr->file_size; // stream offset of chunk[0]
    unsigned char chunk[4096];
    while (true) {
        if (zip_seek(handle, pos) < 0) {
            log_trace("zip: file_get_pos 1-size failed\n");
            return -1;
        }
        const size_t got = zip_fread(chunk, sizeof(chunk), handle);
        for (size_t i = 0; i + 4 <= got; i++) {
            const void *p = memchr(chunk + i, 'P', got - 3 - i);
            if (p == nullptr)
                break;
            i = static_cast<size_t>(static_cast<const unsigned char *>(p) - chunk);
            if (chunk[i + 1] != 'K')
                continue;
            const uint64_t at = pos + i;
            unsigned int body = 12;
            const zip_data_end end = zip_data_end_at(handle, data_start, at, chunk + i, &body);
            if (end == ZIP_NOT_END)
                continue;
            if (zip_seek(handle, at) < 0) {
                log_trace("zip: file_get_pos count-read failed\n");
                return -1;
            }
            fr->file_size = at;
            if (end == ZIP_SIGNED_DESCRIPTOR) {
                expected_compressed_size = at - data_start;
                expected_descriptor_size = body;
            }
            return 0;
        }
        if (got < sizeof(chunk)) {
            log_trace("zip: file_get_pos 1-size failed\n");
            return -1;
        }
        pos += got - 3;
    }
}

// The member-name rules, while the extension slot is empty.  The handle stands right
// after the name; a "mimetype" member without extra field has its content read and the
// handle put back.  *krita is set when that content is Krita's type.
int zip_detect_from_name(file_recovery_t *fr, const unsigned char *name, const uint64_t length,
                         const zr::local_header &entry, const unsigned int entry_number, const char **ext,
                         bool *krita) {
    if (entry_number == 0) {
        msoffice = 0;
        sh3d = 0;
        ext_msoffice = nullptr;
        if (zip_is(name, length, "[Content_Types].xml")) {
            msoffice = 1;
        } else if (zip_is(name, length, "mimetype") && entry.extra_length == 0) {
            unsigned char content[128];
            const size_t got = zip_fread(content, sizeof(content), fr->handle);
            if (got == 0 || zip_seek(fr->handle, fr->file_size) < 0) {
                log_info("fseek failed\n");
                return -1;
            }
            *ext = zip_media_extension(content, got, entry.packed);
            *krita = strcmp(*ext, "kra") == 0;
        } else if (zip_is(name, length, "doc.kml")) {
            *ext = "kmz";
        } else if (zip_is(name, length, "Home")) {
            sh3d = 1;
        }
    } else if (entry_number == 1 && sh3d != 0 && zip_is(name, length, "0")) {
        *ext = "sh3d";
    }
    if (*ext != nullptr)
        return 0;
    const char *guess = zip_office_guess(name, length);
    if (guess != nullptr) {
        ext_msoffice = guess;
        if (msoffice != 0)
            *ext = ext_msoffice;
    } else if (ext_msoffice != nullptr &&
               (msoffice != 0 || (entry_number > 0 && zip_is(name, length, "[Content_Types].xml")))) {
        *ext = ext_msoffice;
    }
    if (*ext != nullptr)
        return 0;
    if (zip_is(name, length, "QuickLook/Thumbnail.jpg"))
        *ext = "pages";
    else if (zip_is_nocase(name, length, "META-INF/MANIFEST.MF"))
        *ext = "jar";
    else if (zip_is_nocase(name, length, "chrome.manifest"))
        *ext = "xpi";
    else if (zip_is(name, length, "imsmanifest.xml"))
        *ext = "notebook";
    else if (zip_is(name, length, "xsd/MindManagerApplication.xsd"))
        *ext = "mmap";
    return 0;
}

// A local entry, the walk standing after its signature (the record's first 4 bytes in
// rec): header, name, extra field, data, and the descriptor search when the sizes follow
// the data.
int zip_parse_file_entry(file_recovery_t *fr, const char **ext, const unsigned int entry_number,
                         unsigned char *rec) {
    FILE *handle = fr->handle;
    zr::local_header entry;
    if (!zip_read(handle, rec + 4, zr::LOCAL_SIZE - 4) || !zr::read_local_header(rec, zr::LOCAL_SIZE, &entry))
        return -1;
    fr->file_size += zr::LOCAL_SIZE - 4;
    if (entry.time != 0 || entry.date != 33) {
        const int32_t t = date_dos2unix(entry.time, entry.date);
        if (t > fr->time)
            fr->time = t;
    }
    bool krita = false;
    if (entry.name_length > 0) {
        std::string name(entry.name_length, '\0');
        if (!zip_read(handle, name.data(), name.size()))
            return -1;
        fr->file_size += name.size();
        if (first_filename[0] == '\0') {
            const size_t n = name.size() < sizeof(first_filename) - 1 ? name.size() : sizeof(first_filename) - 1;
            memcpy(first_filename, name.data(), n);
            first_filename[n] = '\0';
        }
        if (*ext == nullptr &&
            zip_detect_from_name(fr, reinterpret_cast<const unsigned char *>(name.data()), name.size(), entry,
                                 entry_number, ext, &krita) < 0)
            return -1;
    }
    // A packed size of FFFFFFFF is in the zip64 field (after the plain size when the field
    // holds both or the plain size is FFFFFFFF too, else first); without a field that
    // holds it, FFFFFFFF counts as it stands.  The extra block is read only then, and a
    // block that ends in a field that does not fit still gives a zip64 field before it.
    uint64_t size = entry.packed;
    if (entry.extra_length > 0) {
        if (entry.packed == zr::IN_ZIP64) {
            const std::vector<unsigned char> block = zip_read_extra(handle, entry.extra_length);
            zr::wide_values v = {entry.plain, entry.packed, 0};
            if (zr::take_zip64(zr::walk_extra(block.data(), block.size()), true, &v))
                size = v.packed;
            if (zip_seek(handle, fr->file_size) < 0)
                return -1;
        }
        if (zip_skip(fr, entry.extra_length) < 0)
            return -1;
    }
    if (krita)
        size = strlen(krita_type);
    if (zip_skip(fr, size) < 0)
        return -1;
    expected_compressed_size = 0;
    expected_descriptor_size = zr::descriptor_length(true, false) - 4;
    if ((entry.flags & zr::HAS_DESCRIPTOR) != 0)
        return zip_find_descriptor(fr, size);
    return 0;
}

// A central directory entry, the walk standing after its signature (in rec).
int zip_parse_central_dir(file_recovery_t *fr, unsigned char *rec) {
    zr::central_entry c;
    if (!zip_read(fr->handle, rec + 4, zr::CENTRAL_SIZE - 4) || !zr::read_central_entry(rec, zr::CENTRAL_SIZE, &c))
        return -1;
    fr->file_size += zr::CENTRAL_SIZE - 4;
    // FFFFFFFF stands for a zip64 offset in the extra field, after the sizes that are
    // FFFFFFFF in the entry; without it that entry is not vouched for.
    if (c.local != zr::IN_ZIP64) {
        listed_entries.push_back(c.local);
        return zip_skip(fr, static_cast<uint64_t>(c.name_length) + c.extra_length + c.comment_length);
    }
    if (zip_skip(fr, c.name_length) < 0 || zip_seek(fr->handle, fr->file_size) < 0)
        return -1;
    const std::vector<unsigned char> block = zip_read_extra(fr->handle, c.extra_length);
    const zr::extra_block x = zr::walk_extra(block.data(), block.size());
    zr::wide_values v = {c.plain, c.packed, c.local};
    if (x.zip64 != nullptr && zr::take_zip64(x, false, &v))
        listed_entries.push_back(v.local);
    if (zip_seek(fr->handle, fr->file_size) < 0)
        return -1;
    return zip_skip(fr, static_cast<uint64_t>(c.extra_length) + c.comment_length);
}

int zip_parse_signature(file_recovery_t *fr, unsigned char *rec) {
    uint16_t data_length = 0;
    if (!zip_read(fr->handle, rec + 4, zr::SIGNATURE_SIZE - 4) ||
        !zr::read_digital_signature(rec, zr::SIGNATURE_SIZE, &data_length))
        return -1;
    fr->file_size += zr::SIGNATURE_SIZE - 4;
    return zip_skip(fr, data_length);
}

int zip_parse_end_central_dir(file_recovery_t *fr, unsigned char *rec) {
    zr::end_record e;
    if (!zip_read(fr->handle, rec + 4, zr::END_SIZE - 4) || !zr::read_end_record(rec, zr::END_SIZE, &e))
        return -1;
    fr->file_size += zr::END_SIZE - 4;
    return zip_skip(fr, e.comment_length);
}

int zip64_parse_end_central_dir(file_recovery_t *fr, unsigned char *rec) {
    zr::zip64_end_record e;
    if (!zip_read(fr->handle, rec + 4, zr::ZIP64_END_SIZE - 4) ||
        !zr::read_zip64_end_record(rec, zr::ZIP64_END_SIZE, &e))
        return -1;
    fr->file_size += zr::ZIP64_END_SIZE - 4;
    return e.record_size > zr::ZIP64_END_FIELDS ? zip_skip(fr, e.record_size - zr::ZIP64_END_FIELDS) : 0;
}

enum zip_walk_result {
    ZIP_WALK_ERROR,
    ZIP_WALK_END,       // the end of the central directory was read
    ZIP_WALK_EXTENSION, // stopped at the entry that set the extension
    ZIP_WALK_REACHED,   // stopped at a record boundary at or past the position asked for
};

// Where a walk of the archive in progress stood at a record boundary, so that the next
// walk of that archive goes on from there in place of walking its start again: the search
// walks an archive in progress at each of its local entries met on a block boundary and at
// each end record, and an archive of tens of thousands of members was walked from its
// start every time.  A boundary is kept only where the stream held MARGIN bytes past it:
// every read that decided a record before it (a descriptor's search reads 4 KiB at a time
// and looks 28 bytes past a match) then read whole bytes, so a walk over the longer stream
// of a later block decides each of those records as this one did.  The archive's stream
// only grows while it is in progress, and its bytes before its end never change.
struct zip_resume {
    FILE *handle = nullptr;
    uint64_t start = 0; // the archive's location.start
    bool held = false;
    uint64_t pos = 0; // the record boundary
    uint64_t offset_ok = 0;
    int32_t time = 0;
    unsigned int entry_number = 0;
    const char *ext = nullptr;
    char first_filename[256] = {}; // as the walk's own first_filename
    int msoffice = 0;
    int sh3d = 0;
    const char *ext_msoffice = nullptr;
    uint64_t expected_compressed_size = 0;
    unsigned int expected_descriptor_size = 12;
    std::vector<uint64_t> walked_entries;
    std::vector<uint64_t> listed_entries;
};
zip_resume resume_point;
const uint64_t RESUME_MARGIN = 64 * 1024;

void keep_resume_point(const file_recovery_t *fr, const unsigned int entry_number, const char *ext) {
    zip_resume &r = resume_point;
    r.held = true;
    r.pos = fr->file_size;
    r.offset_ok = fr->offset_ok;
    r.time = fr->time;
    r.entry_number = entry_number;
    r.ext = ext;
    memcpy(r.first_filename, first_filename, sizeof(r.first_filename));
    r.msoffice = msoffice;
    r.sh3d = sh3d;
    r.ext_msoffice = ext_msoffice;
    r.expected_compressed_size = expected_compressed_size;
    r.expected_descriptor_size = expected_descriptor_size;
    // The walk went on from the point kept before: its lists begin with the kept ones.
    r.walked_entries.insert(r.walked_entries.end(), walked_entries.begin() + r.walked_entries.size(),
                            walked_entries.end());
    r.listed_entries.insert(r.listed_entries.end(), listed_entries.begin() + r.listed_entries.size(),
                            listed_entries.end());
}

// Walks the archive from the start of fr's handle: fr's file_size follows the position,
// offset_ok and offset_error are set as the file check leaves them (file_size 0 on an
// error).  With stop_at_extension the walk ends after the local entry that sets *ext.
// With resumable (fr's handle the stream of the archive in progress) the walk goes on
// from the point a walk of the same archive kept (zip_resume) and keeps points itself;
// it stops at the first record boundary at or past stop_at.
zip_walk_result zip_walk(file_recovery_t *fr, const char **ext, const bool stop_at_extension,
                         const bool resumable = false, const uint64_t stop_at = UINT64_MAX) {
    first_filename[0] = '\0';
    fr->file_size = 0;
    fr->offset_ok = 0;
    fr->offset_error = 0;
    *ext = nullptr;
    walked_entries.clear();
    listed_entries.clear();
    unsigned int entry_number = 0;
    uint64_t length = 0; // the stream's length, for the points kept
    if (resumable) {
        zip_resume &r = resume_point;
        length = found_stream_length(fr->handle);
        if (r.handle != fr->handle || r.start != fr->location.start || length < r.pos) {
            r = zip_resume();
            r.handle = fr->handle;
            r.start = fr->location.start;
        }
        if (r.held) {
            fr->file_size = r.pos;
            fr->offset_ok = r.offset_ok;
            fr->time = r.time;
            entry_number = r.entry_number;
            *ext = r.ext;
            memcpy(first_filename, r.first_filename, sizeof(r.first_filename));
            msoffice = r.msoffice;
            sh3d = r.sh3d;
            ext_msoffice = r.ext_msoffice;
            expected_compressed_size = r.expected_compressed_size;
            expected_descriptor_size = r.expected_descriptor_size;
            walked_entries = r.walked_entries;
            listed_entries = r.listed_entries;
        }
    }
    zip_input_reset(fr->handle);
    if (my_fseek(fr->handle, 0, SEEK_SET) < 0 || zip_seek(fr->handle, fr->file_size) < 0)
        return ZIP_WALK_ERROR;
    // The handle is left where the walk's position stands, as a walk that read it
    // directly would leave it.
    struct leave_at_position {
        FILE *handle;
        ~leave_at_position() {
            if (zin.handle == handle)
                (void)fseeko(handle, static_cast<off_t>(zin.pos), SEEK_SET);
            zin.handle = nullptr;
        }
    } leave{fr->handle};
    while (true) {
        if (resumable && fr->file_size > resume_point.pos && fr->file_size + RESUME_MARGIN <= length)
            keep_resume_point(fr, entry_number, *ext);
        if (fr->file_size >= stop_at)
            return ZIP_WALK_REACHED;
        unsigned char rec[zr::ZIP64_END_SIZE]; // the longest fixed part the walk reads
        if (!zip_read(fr->handle, rec, 4)) {
            fr->offset_error = fr->file_size;
            fr->file_size = 0;
            return ZIP_WALK_ERROR;
        }
        fr->file_size += 4;
        const uint64_t after_signature = fr->file_size;
        const uint32_t signature = zr::signature_of(rec);
        int res = 0;
        switch (signature) {
        case zr::LOCAL_HEADER:
            walked_entries.push_back(after_signature - 4);
            res = zip_parse_file_entry(fr, ext, entry_number, rec);
            entry_number++;
            if (stop_at_extension && *ext != nullptr)
                return ZIP_WALK_EXTENSION;
            break;
        case zr::CENTRAL_HEADER:
            res = zip_parse_central_dir(fr, rec);
            break;
        case zr::DIGITAL_SIGNATURE:
            res = zip_parse_signature(fr, rec);
            break;
        case zr::END_RECORD:
            res = zip_parse_end_central_dir(fr, rec);
            break;
        case zr::ZIP64_END_RECORD:
            res = zip64_parse_end_central_dir(fr, rec);
            break;
        case zr::ZIP64_LOCATOR:
            res = zip_skip(fr, zr::ZIP64_LOCATOR_SIZE - 4);
            break;
        case zr::DESCRIPTOR: {
            // The form the descriptor search found: 12 bytes after the signature, or 20.
            const unsigned int body = expected_descriptor_size;
            zr::descriptor d;
            if (!zip_read(fr->handle, rec + 4, body)) {
                res = -1;
                break;
            }
            fr->file_size += body;
            res = zr::read_descriptor(rec, 4 + body, true, body == zr::descriptor_length(true, true) - 4, &d) &&
                          d.packed == expected_compressed_size
                      ? 0
                      : -1;
            break;
        }
        default:
            res = -1;
            break;
        }
        if (res < 0) {
            fr->offset_error = fr->file_size;
            fr->file_size = 0;
            return ZIP_WALK_ERROR;
        }
        if (signature == zr::END_RECORD) {
            // The members of the archive: the local entries the walk met where the central
            // directory says they are.
            walked_members.clear();
            for (const uint64_t listed : listed_entries)
                if (std::binary_search(walked_entries.begin(), walked_entries.end(), listed)) {
                    walked_members.push_back(listed);
                    file_check_member_header(fr, listed);
                }
            return ZIP_WALK_END;
        }
        fr->offset_ok = after_signature;
    }
}

// The walk that the search's look at an archive in progress made when the archive ended
// (data_check_zip): the file check of that archive, over the same stream of the same
// length, takes its result in place of walking the archive a second time.
struct zip_walked {
    bool held = false;
    FILE *handle = nullptr;
    uint64_t start = 0;  // the archive's location.start
    uint64_t length = 0; // the stream's length then
    uint64_t file_size = 0, offset_ok = 0, offset_error = 0;
    int32_t time = 0;
    std::vector<uint64_t> members;
};
zip_walked last_walk;

// The walks made of an archive in progress, at each end record met in a member's data (an
// archive stored inside this one, a web application's libraries) and at each of its local
// entries met on a block boundary.  A walk goes on from the point the walk before kept near
// the stream's end, and reads little; but inside a member whose size follows its data (an
// archive written into a pipe) no point is kept until its descriptor, and a walk may read
// the member again from its start.  The walks of one archive read WALK_BUDGET_TIMES its
// stream's length and WALK_BUDGET_MORE bytes at most in all: past that, the archive runs on
// to the next file's start and its local entries start files, as without the walks.
const uint64_t WALK_BUDGET_TIMES = 4;
const uint64_t WALK_BUDGET_MORE = 16u << 20;
struct zip_tries {
    FILE *handle = nullptr;
    uint64_t start = 0;
    uint64_t fetched = 0; // the bytes the walks of this archive read so far
};
zip_tries tries;

// Walks the archive in progress of fr as far as stop_at within the budget of its walks.
zip_walk_result walk_within_budget(file_recovery_t *walk, const uint64_t stop_at) {
    if (tries.handle != walk->handle || tries.start != walk->location.start) {
        tries.handle = walk->handle;
        tries.start = walk->location.start;
        tries.fetched = 0;
    }
    if (tries.fetched > WALK_BUDGET_TIMES * found_stream_length(walk->handle) + WALK_BUDGET_MORE)
        return ZIP_WALK_ERROR;
    const uint64_t before = zin.fetched;
    const char *ext = nullptr;
    const zip_walk_result res = zip_walk(walk, &ext, false, true, stop_at);
    tries.fetched += zin.fetched - before;
    return res;
}

// Walks the archive in progress of fr over the stream the search reads it through; true
// when the walk read its end record, the result then kept for its file check.
bool walk_in_progress(const file_recovery_t *fr) {
    file_recovery_t walk;
    memcpy(&walk, fr, sizeof(walk));
    if (walk_within_budget(&walk, UINT64_MAX) != ZIP_WALK_END)
        return false;
    last_walk.held = true;
    last_walk.handle = fr->handle;
    last_walk.start = fr->location.start;
    last_walk.length = found_stream_length(fr->handle);
    last_walk.file_size = walk.file_size;
    last_walk.offset_ok = walk.offset_ok;
    last_walk.offset_error = walk.offset_error;
    last_walk.time = walk.time;
    last_walk.members = walked_members;
    return true;
}

// Whether a local entry met at a block boundary while an archive is in progress is that
// archive's next record: the walk of the archive so far stands at a record boundary right
// there.  Such an entry is a member, not a new archive; before, it ended the archive in
// progress, and an archive longer than its second chance's reach (a 41 MB Java archive)
// came out as dozens of pieces, each from one of its members on.  An entry the walk
// passes over (inside a member's data) or a walk that fails before it still starts a file.
bool next_record_of_archive(const file_recovery_t *fr) {
    if (fr == nullptr || fr->file_stat == nullptr || fr->file_check != &file_check_zip ||
        fr->handle == nullptr || found_stream_is(fr->handle) == 0 || fr->file_size == 0)
        return false;
    file_recovery_t walk;
    memcpy(&walk, fr, sizeof(walk));
    return walk_within_budget(&walk, fr->file_size) == ZIP_WALK_REACHED && walk.file_size == fr->file_size;
}

// The search's look at each block an archive in progress takes: where an end record of a
// central directory ends in this block (after its comment), the archive is walked from its
// start over the blocks taken so far, and where the walk reads its way to that record (or
// to an earlier one), the archive ends there.  Without this look the archive ran on to the
// next file's start, hundreds of megabytes further where the chosen formats are few, and
// the search then went back to examine those blocks again.  An end record inside a member's
// data (an archive stored inside this one) is not reached by the walk and ends nothing.
data_check_t data_check_zip(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    if (file_recovery->handle == nullptr || found_stream_is(file_recovery->handle) == 0) {
        // Read some other way (a guess copied for its check, the block-size guess): no walk
        // over the blocks taken, and no look at the blocks after this one.
        file_recovery->data_check = nullptr;
        return DC_CONTINUE;
    }
    // An archive's first block: no walk of an earlier archive stands for this one's.
    if (file_recovery->file_size == 0) {
        resume_point = zip_resume();
        tries = zip_tries();
    }
    const unsigned int half = buffer_size / 2;
    const uint64_t block_end = file_recovery->file_size + half; // the archive's bytes up to this block's end
    if (file_recovery->calculated_file_size > 0) {
        if (block_end < file_recovery->calculated_file_size)
            return DC_CONTINUE;
        file_recovery->calculated_file_size = 0;
        return walk_in_progress(file_recovery) ? DC_STOP : DC_CONTINUE;
    }
    // Each record once: the one whose fixed part ends in this block (it may begin in the
    // block before).
    const unsigned int first = half >= zr::END_SIZE - 1 ? half - (zr::END_SIZE - 1) : 0;
    for (unsigned int p = first; p + zr::END_SIZE <= buffer_size; p++) {
        const void *pk = memchr(buffer + p, 'P', buffer_size - zr::END_SIZE + 1 - p);
        if (pk == nullptr)
            break;
        p = static_cast<unsigned int>(static_cast<const unsigned char *>(pk) - buffer);
        if (zr::signature_of(buffer + p) != zr::END_RECORD || file_recovery->file_size + p < half)
            continue;
        zr::end_record e;
        if (!zr::read_end_record(buffer + p, zr::END_SIZE, &e))
            continue;
        const uint64_t end = file_recovery->file_size + p - half + zr::END_SIZE + e.comment_length;
        if (end > block_end) {
            // The comment runs on: the walk waits for its last byte.
            file_recovery->calculated_file_size = end;
            return DC_CONTINUE;
        }
        if (walk_in_progress(file_recovery))
            return DC_STOP;
    }
    return DC_CONTINUE;
}

} // namespace

void register_header_check_zip(file_stat_t *file_stat) {
    register_header_check(0, zip_header, sizeof(zip_header), &header_check_zip, file_stat);
    register_header_check(0, winzip_header, sizeof(winzip_header), &header_check_winzip, file_stat);
}

int header_check_zip(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    if (next_record_of_archive(file_recovery))
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->min_filesize = 21;
    file_recovery_new->file_check = &file_check_zip;
    file_recovery_new->data_check = &data_check_zip;
    // The name's bytes (none when they do not lie inside the buffer).
    zr::local_header h{};
    uint64_t length = zr::read_local_header(buffer, buffer_size, &h) ? h.name_length : 0;
    if (zr::LOCAL_SIZE + length > buffer_size)
        length = 0;
    const unsigned char *name = buffer + zr::LOCAL_SIZE;
    if (zip_is(name, length, "mimetype")) {
        // The member's content follows its name and its extra field (zip writes one unless
        // told not to).
        const uint64_t content = zr::LOCAL_SIZE + length + h.extra_length;
        file_recovery_new->extension = content <= buffer_size
                                           ? zip_media_extension(buffer + content, buffer_size - content, h.packed)
                                           : zip_media_extension(buffer, 0, h.packed);
    } else if (zip_is(name, length, "Song.xml")) {
        file_recovery_new->extension = "xrns";
    } else if (zip_is(name, length, "[Content_Types].xml")) {
        if (zip_contains(buffer, buffer_size, "word/"))
            file_recovery_new->extension = "docx";
        else if (zip_contains(buffer, buffer_size < 2002 ? buffer_size : 2002, "xl/"))
            file_recovery_new->extension = "xlsx";
        else if (zip_contains(buffer, buffer_size, "ppt/"))
            file_recovery_new->extension = "pptx";
        else if (zip_contains(buffer, buffer_size, "visio/"))
            file_recovery_new->extension = "vsdx";
        else
            file_recovery_new->extension = "docx";
        file_recovery_new->file_rename = &file_rename_zip;
    } else if (zip_is(name, length, "Home")) {
        file_recovery_new->extension = "sh3d";
    } else if (zip_starts(name, length, "xl/")) {
        file_recovery_new->extension = "xlsx";
    } else if (zip_starts(name, length, "word/")) {
        file_recovery_new->extension = "docx";
    } else {
        file_recovery_new->extension = file_hint_zip.extension;
        file_recovery_new->file_rename = &file_rename_zip;
    }
    return 1;
}

int header_check_winzip(const unsigned char *buffer, const unsigned int buffer_size,
                        const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                        file_recovery_t *file_recovery_new) {
    (void)buffer;
    (void)buffer_size;
    (void)safe_header_only;
    (void)file_recovery;
    file_accept(file_recovery_new, file_hint_zip.extension);
    file_recovery_new->file_check = &file_check_zip;
    return 1;
}

void file_check_zip(file_recovery_t *file_recovery) {
    const bool walked = last_walk.held && last_walk.handle == file_recovery->handle &&
                        last_walk.start == file_recovery->location.start && file_recovery->handle != nullptr &&
                        found_stream_is(file_recovery->handle) != 0 &&
                        found_stream_length(file_recovery->handle) == last_walk.length;
    last_walk.held = false;
    if (walked) {
        file_recovery->file_size = last_walk.file_size;
        file_recovery->offset_ok = last_walk.offset_ok;
        file_recovery->offset_error = last_walk.offset_error;
        file_recovery->time = last_walk.time;
        for (const uint64_t member : last_walk.members)
            file_check_member_header(file_recovery, member);
        return;
    }
    const char *ext = nullptr;
    zip_walk(file_recovery, &ext, false);
}

void file_rename_zip(file_recovery_t *file_recovery) {
    FILE *handle = vtmv_fopen(file_recovery->filename, "rb");
    if (handle == nullptr)
        return;
    file_recovery_t walk;
    memset(&walk, 0, sizeof(walk));
    reset_file_recovery(&walk);
    walk.handle = handle;
    const char *ext = nullptr;
    const zip_walk_result res = zip_walk(&walk, &ext, true);
    fclose(handle);
    if (res == ZIP_WALK_EXTENSION) {
        file_rename(file_recovery, nullptr, 0, 0, ext, 1);
    } else if (res == ZIP_WALK_END) {
        size_t n = 0;
        while (n < 32 && first_filename[n] != '\0' && first_filename[n] != '\\' && first_filename[n] != '/' &&
               first_filename[n] != '.')
            n++;
        file_rename(file_recovery, first_filename, static_cast<int>(n), 0, file_hint_zip.extension, 0);
    }
}

void reset_zip_state(void) {
    first_filename[0] = '\0';
    msoffice = 0;
    sh3d = 0;
    ext_msoffice = nullptr;
    expected_compressed_size = 0;
    expected_descriptor_size = 12;
    walked_entries.clear();
    listed_entries.clear();
    walked_members.clear();
    last_walk.held = false;
    tries = zip_tries();
    resume_point = zip_resume();
}

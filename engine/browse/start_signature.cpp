#include "browse/start_signature.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

// One way a format may begin: bytes at an offset.
struct start_bytes {
    unsigned int offset;
    const char *bytes;
    unsigned int length;
};

// A format: the extensions that name it and every way its files begin (up to four).
struct start_format {
    const char *extensions; // space-separated, lower case
    start_bytes starts[6];
};

#define SB(o, s) {o, s, sizeof(s) - 1}

const start_format FORMATS[] = {
    {"jpg jpeg jpe jfif", {SB(0, "\xFF\xD8\xFF")}},
    {"png", {SB(0, "\x89PNG\r\n\x1A\n")}},
    {"gif", {SB(0, "GIF87a"), SB(0, "GIF89a")}},
    {"pdf", {SB(0, "%PDF-")}},
    {"zip docx xlsx pptx docm xlsm pptm odt ods odp odg jar apk epub xpi kmz",
     {SB(0, "PK\x03\x04"), SB(0, "PK\x05\x06"), SB(0, "PK\x07\x08")}},
    {"gz tgz", {SB(0, "\x1F\x8B")}},
    {"bz2 tbz2", {SB(0, "BZh")}},
    {"xz txz", {SB(0, "\xFD" "7zXZ\x00")}},
    {"7z", {SB(0, "7z\xBC\xAF\x27\x1C")}},
    {"rar", {SB(0, "Rar!\x1A\x07")}},
    {"flac", {SB(0, "fLaC")}},
    {"ogg oga ogv opus", {SB(0, "OggS")}},
    {"wav avi webp", {SB(0, "RIFF")}},
    {"mp4 m4a m4v mov 3gp 3g2 heic heif",
     {SB(4, "ftyp"), SB(4, "moov"), SB(4, "mdat"), SB(4, "wide"), SB(4, "free"), SB(4, "skip")}},
    {"mkv webm mka", {SB(0, "\x1A\x45\xDF\xA3")}},
    {"tif tiff", {SB(0, "II*\x00"), SB(0, "MM\x00*")}},
    {"bmp", {SB(0, "BM")}},
    {"psd", {SB(0, "8BPS")}},
    {"doc xls ppt msg", {SB(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")}},
    {"exe dll", {SB(0, "MZ")}},
    {"sqlite sqlite3", {SB(0, "SQLite format 3\x00")}},
};

#undef SB

// The lower-case extension of name (after its last dot, none when the dot begins it).
std::string extension_of(const char *name) {
    if (name == nullptr)
        return std::string();
    const char *base = name;
    for (const char *c = name; *c != '\0'; c++)
        if (*c == '/' || *c == '\\')
            base = c + 1;
    const char *dot = strrchr(base, '.');
    if (dot == nullptr || dot == base)
        return std::string();
    std::string ext(dot + 1);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return ext;
}

const start_format *format_of(const char *name) {
    const std::string ext = extension_of(name);
    if (ext.empty())
        return nullptr;
    for (const start_format &f : FORMATS) {
        const char *p = f.extensions;
        while (*p != '\0') {
            const char *end = strchr(p, ' ');
            const size_t n = end != nullptr ? (size_t)(end - p) : strlen(p);
            if (n == ext.size() && memcmp(p, ext.data(), n) == 0)
                return &f;
            p += n;
            while (*p == ' ')
                p++;
        }
    }
    return nullptr;
}

// MP3: an ID3v2 tag, or an MPEG audio frame (sync, a layer, a bit rate and a sample rate
// that are not reserved).
start_mark mp3_start(const unsigned char *head, const size_t length) {
    if (length < 4)
        return START_NO_SIGNATURE;
    if (memcmp(head, "ID3", 3) == 0)
        return START_PRESENT;
    const bool frame = head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && (head[1] & 0x18) != 0x08 &&
                       (head[1] & 0x06) != 0 && (head[2] & 0xF0) != 0xF0 &&
                       (head[2] & 0x0C) != 0x0C;
    return frame ? START_PRESENT : START_ABSENT;
}

// The formats known before a source is installed (until the carving list's is).
bool table_known(const char *name) {
    return format_of(name) != nullptr || extension_of(name) == "mp3";
}

file_evidence table_evidence(const char *name) {
    return table_known(name) ? EVIDENCE_START : EVIDENCE_NONE;
}

start_mark table_start(const char *name, const unsigned char *head, const size_t length) {
    if (extension_of(name) == "mp3")
        return mp3_start(head, length);
    const start_format *f = format_of(name);
    if (f == nullptr)
        return START_NO_SIGNATURE;
    bool decidable = true;
    for (const start_bytes &s : f->starts) {
        if (s.bytes == nullptr)
            break;
        if (s.offset + s.length > length) {
            decidable = false;
            continue;
        }
        if (memcmp(head + s.offset, s.bytes, s.length) == 0)
            return START_PRESENT;
    }
    return decidable ? START_ABSENT : START_NO_SIGNATURE;
}

std::atomic<file_evidence (*)(const char *)> source_evidence{table_evidence};
std::atomic<start_mark (*)(const char *, const unsigned char *, size_t)> source_start{table_start};

} // namespace

void set_start_source(const start_source &source) {
    source_evidence = source.evidence != nullptr ? source.evidence : table_evidence;
    source_start = source.start != nullptr ? source.start : table_start;
}

file_evidence evidence_of(const char *name) {
    return name == nullptr ? EVIDENCE_NONE : source_evidence.load()(name);
}

bool start_signature_known(const char *name) {
    const file_evidence e = evidence_of(name);
    return e == EVIDENCE_START || e == EVIDENCE_WHOLE;
}

start_mark start_signature_of(const char *name, const unsigned char *head, const size_t length) {
    if (head == nullptr || name == nullptr || length < 4)
        return START_NO_SIGNATURE;
    return source_start.load()(name, head, length);
}

bool text_reader::feed(const unsigned char *data, const size_t length) {
    if (!ok_ || length == 0)
        return ok_;
    size_t i = 0;
    if (!started_) {
        started_ = true;
        if (length >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
            utf16_ = true;
            big_ = data[0] == 0xFE;
            i = 2;
        }
    }
    auto control = [](const unsigned int c) {
        return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' &&
                c != 0x1B) ||
               c == 0x7F;
    };
    if (!utf16_) {
        for (; i < length; i++)
            if (control(data[i]))
                return ok_ = false;
        return ok_;
    }
    for (; i < length; i++) {
        if (carry_ < 0) {
            carry_ = data[i];
            continue;
        }
        const unsigned int unit = big_ ? ((unsigned int)carry_ << 8 | data[i])
                                       : ((unsigned int)data[i] << 8 | (unsigned int)carry_);
        carry_ = -1;
        if (control(unit))
            return ok_ = false;
    }
    return ok_;
}

// file_sig.cpp - the user signature file.
//
// The file is looked for as "\quarnelo.sig" under USERPROFILE (HOMEPATH when USERPROFILE
// is unset), then "/.quarnelo.sig" under HOME, then "quarnelo.sig" in the working
// directory, and read afresh at every index build.  A line is an extension, white space,
// an offset (decimal, or hexadecimal after "0x") and items: double-quoted strings,
// single-quoted characters (both with the escapes \0 \b \n \r \t) and "0x" runs of
// hexadecimal pairs, separated by blanks or commas.  "#" in the first column makes a
// comment; the first line that does not parse ends the reading.  A signature must lie
// within the first 65536 bytes of a file.
#include "carve/file_sig.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "core/common.h"
#include "core/log.h"
#include "formats/file_bytes.h"
#include "winapi.h"

signature_t *signatures = nullptr;

// Largest signature file read.
#define SIGNATURE_FILE_MAX 104857600
// Bytes from a candidate file's start that the search gives a header check.
#define SIGNATURE_REACH 65536u

namespace {

bool is_white(const char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

unsigned char escaped(const char c) {
    switch (c) {
    case '0':
        return 0x00;
    case 'b':
        return 0x08;
    case 'n':
        return 0x0A;
    case 'r':
        return 0x0D;
    case 't':
        return 0x09;
    default:
        return static_cast<unsigned char>(c);
    }
}

// The bytes of one line, in a buffer that starts at 512 bytes and doubles when full.
struct sig_bytes {
    unsigned char *data = nullptr;
    uint32_t size = 0;
    uint32_t capacity = 0;
    ~sig_bytes() { free(data); }
    bool add(const unsigned char c) {
        if (size == capacity) {
            const uint32_t want = capacity == 0 ? 512 : capacity * 2;
            if (want <= capacity)
                return false;
            void *grown = realloc(data, want);
            if (grown == nullptr)
                return false;
            data = static_cast<unsigned char *>(grown);
            capacity = want;
        }
        data[size++] = c;
        return true;
    }
};

// An offset that does not fit in 32 bits lies beyond any header check's bytes: it is kept
// as the largest value, which never matches, rather than wrapped onto a small offset.
uint32_t clamp_offset(const uint64_t value) {
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

void add_signature(const std::string &extension, const sig_bytes &bytes, const uint32_t offset,
                   file_stat_t *file_stat) {
    signature_t *s = static_cast<signature_t *>(MALLOC(sizeof(signature_t)));
    s->extension = static_cast<char *>(MALLOC(extension.size() + 1));
    std::memcpy(s->extension, extension.c_str(), extension.size() + 1);
    s->sig = static_cast<unsigned char *>(MALLOC(bytes.size));
    std::memcpy(s->sig, bytes.data, bytes.size);
    s->sig_size = bytes.size;
    s->offset = offset;
    s->next = signatures;
    signatures = s;
    log_info("register a signature for %s\n", s->extension);
    register_header_check(s->offset, s->sig, s->sig_size, header_check_sig, file_stat);
}

// Reads the whole file, NUL-terminated; NULL when it is too large or cannot be read.
char *read_signature_file(FILE *handle) {
    struct stat st;
    if (fstat(fileno(handle), &st) != 0 || st.st_size < 0 || st.st_size > SIGNATURE_FILE_MAX)
        return nullptr;
    const size_t size = static_cast<size_t>(st.st_size);
    char *text = static_cast<char *>(MALLOC(size + 1));
    if (fread(text, 1, size, handle) != size) {
        free(text);
        return nullptr;
    }
    text[size] = '\0';
    return text;
}

FILE *open_signature_file(void) {
    std::string path;
    const char *dir = getenv("USERPROFILE");
    if (dir == nullptr)
        dir = getenv("HOMEPATH");
    std::string candidates[3];
    if (dir != nullptr)
        candidates[0] = vtmv_local_to_ansi(dir) + "\\quarnelo.sig";
    const char *home = getenv("HOME");
    if (home != nullptr)
        candidates[1] = vtmv_local_to_ansi(home) + "/.quarnelo.sig";
    candidates[2] = "quarnelo.sig";
    for (const std::string &name : candidates) {
        if (name.empty())
            continue;
        FILE *handle = vtmv_fopen(name.c_str(), "rb");
        if (handle != nullptr) {
            log_info("Open signature file %s\n", name.c_str());
            return handle;
        }
    }
    return nullptr;
}

} // namespace

void signature_parse(const char *text, file_stat_t *file_stat) {
    const char *pos = text;
    while (*pos != '\0') {
        if (*pos == '#') {
            while (*pos != '\0' && *pos != '\n')
                pos++;
            if (*pos == '\n')
                pos++;
            continue;
        }
        const char *ext_start = pos;
        while (*pos != '\0' && !is_white(*pos))
            pos++;
        if (*pos == '\0')
            return;
        const std::string extension(ext_start, pos);
        while (is_white(*pos))
            pos++;
        uint64_t offset = 0;
        if (pos[0] == '0' && (pos[1] == 'x' || pos[1] == 'X')) {
            pos += 2;
            for (int v; (v = fb_hex_value(*pos)) >= 0; pos++)
                offset = offset > UINT32_MAX ? offset : offset * 16 + static_cast<uint64_t>(v);
        } else {
            for (; *pos >= '0' && *pos <= '9'; pos++)
                offset = offset > UINT32_MAX ? offset : offset * 10 + static_cast<uint64_t>(*pos - '0');
        }
        sig_bytes bytes;
        while (*pos != '\0' && *pos != '\n') {
            if (is_white(*pos) || *pos == ',') {
                pos++;
            } else if (*pos == '"') {
                pos++;
                while (*pos != '"') {
                    if (*pos == '\0')
                        return;
                    unsigned char c = static_cast<unsigned char>(*pos);
                    if (*pos == '\\') {
                        pos++;
                        if (*pos == '\0')
                            return;
                        c = escaped(*pos);
                    }
                    if (!bytes.add(c)) {
                        log_warning("Can't parse signature: %s\n", pos);
                        return;
                    }
                    pos++;
                }
                pos++;
            } else if (*pos == '\'') {
                const char *item = pos;
                pos++;
                if (*pos == '\0')
                    return;
                unsigned char c = static_cast<unsigned char>(*pos);
                if (*pos == '\\') {
                    pos++;
                    if (*pos == '\0')
                        return;
                    c = escaped(*pos);
                }
                pos++;
                if (*pos == '\0')
                    return;
                if (*pos != '\'') {
                    log_warning("Can't parse signature: %s\n", pos);
                    return;
                }
                if (!bytes.add(c)) {
                    log_warning("Can't parse signature: %s\n", item);
                    return;
                }
                pos++;
            } else if (pos[0] == '0' && (pos[1] == 'x' || pos[1] == 'X')) {
                pos += 2;
                while (fb_hex_value(pos[0]) >= 0 && fb_hex_value(pos[1]) >= 0) {
                    if (!bytes.add(static_cast<unsigned char>(fb_hex_value(pos[0]) * 16 + fb_hex_value(pos[1])))) {
                        log_warning("Can't parse signature: %s\n", pos);
                        return;
                    }
                    pos += 2;
                }
            } else {
                log_warning("Can't parse signature: %s\n", pos);
                return;
            }
        }
        if (*pos == '\n')
            pos++;
        if (bytes.size > 0) {
            // A header check sees the first 65536 bytes of a candidate file: a signature
            // that reaches further could never be compared.
            if (offset + bytes.size > SIGNATURE_REACH)
                log_warning("Signature for %s lies beyond the first %u bytes of a file, ignored\n",
                            extension.c_str(), SIGNATURE_REACH);
            else
                add_signature(extension, bytes, clamp_offset(offset), file_stat);
        }
    }
}

void free_signatures(void) {
    while (signatures != nullptr) {
        signature_t *next = signatures->next;
        free(signatures->extension);
        free(signatures->sig);
        free(signatures);
        signatures = next;
    }
}

void register_header_check_sig(file_stat_t *file_stat) {
    // Signatures of earlier builds stay: found files of earlier searches may still name
    // their extensions, and the newest signatures are met first.
    FILE *handle = open_signature_file();
    if (handle == nullptr)
        return;
    char *text = read_signature_file(handle);
    fclose(handle);
    if (text == nullptr)
        return;
    signature_parse(text, file_stat);
    free(text);
}

int header_check_sig(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    for (const signature_t *s = signatures; s != nullptr; s = s->next) {
        if (static_cast<uint64_t>(s->offset) + s->sig_size > buffer_size)
            continue;
        if (std::memcmp(buffer + s->offset, s->sig, s->sig_size) == 0) {
            reset_file_recovery(file_recovery_new);
            file_recovery_new->extension = s->extension;
            return 1;
        }
    }
    return 0;
}

// file_txt.cpp - text files.  Files that open with a known line (scripts, keys, playlists,
// dumps, mail, markup...) are told by their first bytes; every other text is taken from its
// first byte on and told apart by its content: keywords, line structure and the spread of
// its letters.  A text file ends at the first byte that is not text.
#include "formats/file_txt.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "carve/file_list.h"
#include "core/common.h"

namespace {

// ---------------------------------------------------------------------------------------
// Byte classes
// ---------------------------------------------------------------------------------------

// The bytes that count as text in one-byte (Latin-1 / Windows-1252) form.
struct TextByteSet {
    bool in[256] = {};
    constexpr TextByteSet() {
        const unsigned char ranges[][2] = {
            {0x08, 0x0A}, {0x0D, 0x0D}, {0x20, 0x7E}, {0x80, 0x80}, {0x82, 0x8D}, {0x92, 0x99},
            {0x9C, 0x9C}, {0xA0, 0xA3}, {0xA7, 0xA9}, {0xAB, 0xAB}, {0xAE, 0xAE}, {0xB0, 0xB0},
            {0xB4, 0xB4}, {0xB7, 0xB7}, {0xBB, 0xBB}, {0xC0, 0xC0}, {0xC7, 0xC7}, {0xC9, 0xC9},
            {0xD6, 0xD7}, {0xD9, 0xD9}, {0xDF, 0xE4}, {0xE6, 0xEB}, {0xED, 0xEF}, {0xF4, 0xF4},
            {0xF6, 0xF6}, {0xF8, 0xFC}};
        for (const auto &r : ranges)
            for (unsigned int c = r[0]; c <= r[1]; c++)
                in[c] = true;
    }
};
constexpr TextByteSet text_bytes;

// What one byte means to UTFsize.
enum UtfClass : unsigned char { UTF_ONE, UTF_END, UTF_LEAD2, UTF_LEAD3 };
struct UtfClassTable {
    UtfClass of[256] = {};
    constexpr UtfClassTable() {
        for (unsigned int c = 0; c < 256; c++) {
            if (c < 0x20)
                of[c] = (c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x0E || c == 0x0F) ? UTF_ONE
                                                                                                    : UTF_END;
            else if (c == 0x7F || c == 0xC0 || c == 0xC1 || c == 0xF7 || c > 0xFC)
                of[c] = UTF_END;
            else if (c >= 0xC2 && c <= 0xDF)
                of[c] = UTF_LEAD2;
            else if (c >= 0xE0 && c <= 0xEF)
                of[c] = UTF_LEAD3;
            else
                of[c] = UTF_ONE;
        }
    }
};
constexpr UtfClassTable utf_class;

inline bool is_continuation(const unsigned char c) { return (c & 0xC0) == 0x80; }

// std::tolower of every byte value, taken once (under the locale the program runs in):
// the analysis lowers up to 2 KiB per block searched.
struct LowerTable {
    unsigned char of[256];
    LowerTable() {
        for (unsigned int c = 0; c < 256; c++)
            of[c] = static_cast<unsigned char>(std::tolower(static_cast<int>(c)));
    }
};

const unsigned char *lower_table() {
    static const LowerTable table;
    return table.of;
}

// ---------------------------------------------------------------------------------------
// Signatures
// ---------------------------------------------------------------------------------------

struct txt_header_t {
    const char *string;
    uint32_t len;
    const char *extension;
};

#define TXT_ROW(text, extension) {text, sizeof(text) - 1, extension}

const txt_header_t fasttxt_headers[] = {
    TXT_ROW("#!/bin/bash", "sh"),
    TXT_ROW("#!/bin/ksh", "sh"),
    TXT_ROW("#!/bin/sh", "sh"),
    TXT_ROW("#! /bin/bash", "sh"),
    TXT_ROW("#! /bin/ksh", "sh"),
    TXT_ROW("#! /bin/sh", "sh"),
    TXT_ROW("Opera Hotlist version 2.0", "adr"),
    TXT_ROW("VERSION 1.0 CLASS\r\nBEGIN", "cls"),
    TXT_ROW("REM GENRE ", "cue"),
    TXT_ROW("FILE \"", "cue"),
    TXT_ROW("TABLE\r\n0,1\r\n", "dif"),
    TXT_ROW("vSg4q7j8GLrtf", "dp"),
    TXT_ROW("-----BEGIN DSA PRIVATE KEY-----", "dsa"),
    TXT_ROW("1\t\t\t\t\tthis file\t", "emka"),
    TXT_ROW("package main", "go"),
    TXT_ROW("ENVI\r\ndescription", "hdr"),
    TXT_ROW("MIDlet-1:", "jad"),
    TXT_ROW("{\"title\":\"\",\"id\":1,\"dateAdded\":", "json"),
    TXT_ROW("-----BEGIN RSA PRIVATE KEY-----", "key"),
    TXT_ROW("#LyX 1.", "lyx"),
    TXT_ROW("#LyX 2.", "lyx"),
    TXT_ROW("\n\\version \"", "ly"),
    TXT_ROW("#EXTM3U", "m3u"),
    TXT_ROW("--- Mnemosyne Data Base --- Format Version 2 ---", "mem"),
    TXT_ROW("// <!-- <mdb:mork:z", "msf"),
    TXT_ROW("-- MySQL dump ", "sql"),
    TXT_ROW("-- phpMyAdmin SQL Dump", "sql"),
    TXT_ROW("--\n-- PostgreSQL database cluster dump", "sql"),
    TXT_ROW("--\r\n-- PostgreSQL database cluster dump", "sql"),
    TXT_ROW("---- BEGIN SSH2 PUBLIC KEY ----", "ppk"),
    TXT_ROW("PuTTY-User-Key-File-2:", "ppk"),
    TXT_ROW("# ptGui project file", "pts"),
    TXT_ROW("ssh-dss AAAAB3", "pub"),
    TXT_ROW("ssh-rsa AAAAB3", "pub"),
    TXT_ROW("<!DOCTYPE qgis ", "qgs"),
    TXT_ROW("rtsp://", "ram"),
    TXT_ROW("REGEDIT4", "reg"),
    TXT_ROW("<REAPER_PROJECT ", "rpp"),
    TXT_ROW("#SeeNez ", "SeeNezSST"),
    TXT_ROW("ID;PSCALC3", "slk"),
    TXT_ROW("ISO-10303-21;", "stp"),
    TXT_ROW("[InternetShortcut]", "url"),
    TXT_ROW("<BackupMeta Id=\"", "vbm"),
    TXT_ROW("<?wpl version=\"1.0\"?>", "wpl"),
    TXT_ROW("BEGIN:VBKM", "url"),
    TXT_ROW("({\"windows\":[{\"tabs\":[{\"entries\":[{\"url\":\"", "sessionstore.js"),
    TXT_ROW("Model {", "mdl"),
    TXT_ROW("[.ShellClassInfo]", "Desktop.ini"),
    TXT_ROW("<fotobook ", "mcf"),
    {nullptr, 0, nullptr},
};
static_assert(sizeof(fasttxt_headers) / sizeof(fasttxt_headers[0]) == 50, "49 rows and the closing row");

const char sig_ttd[] = "FF 09 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FFFF 00";
static_assert(sizeof(sig_ttd) - 1 == 55, "ttd signature length");
const char sig_svg[] = "<svg xmlns=\"http://www.w3.org/2000/svg\"";
static_assert(sizeof(sig_svg) - 1 == 39, "svg signature length");
const char sig_xmp[] = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"";
static_assert(sizeof(sig_xmp) - 1 == 35, "xmp signature length");
const unsigned char header_xml_utf8[17] = {0xEF, 0xBB, 0xBF, '<', '?', 'x', 'm', 'l', ' ',
                                           'v',  'e',  'r',  's', 'i', 'o', 'n', '='};
const unsigned char header_xml_utf16[30] = {0xFF, 0xFE, '<', 0, '?', 0, 'x', 0, 'm', 0, 'l', 0, ' ', 0, 'v',
                                            0,    'e',  0,   'r', 0, 's', 0, 'i', 0, 'o', 0, 'n', 0, '=', 0};

// The one-byte signatures of the content analysis point into this table.
unsigned char ascii_char[256];

// The conversion buffer of the content analysis; it only grows.
unsigned char *buffer_lower = nullptr;
unsigned int buffer_lower_size = 0;

// ---------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------

bool in_progress_is(const file_recovery_t *file_recovery, const file_hint_t *hint) {
    return file_recovery != nullptr && file_recovery->file_stat != nullptr &&
           file_recovery->file_stat->file_hint == hint;
}

bool in_progress_is_mbox(const file_recovery_t *file_recovery) {
    return in_progress_is(file_recovery, &file_hint_fasttxt) && file_recovery->extension != nullptr &&
           std::strcmp(file_recovery->extension, "mbox") == 0;
}

bool starts_with(const unsigned char *buffer, const unsigned int buffer_size, const char *text) {
    const size_t n = std::strlen(text);
    return buffer_size >= n && std::memcmp(buffer, text, n) == 0;
}

bool starts_with_nocase(const unsigned char *buffer, const unsigned int buffer_size, const char *text) {
    const size_t n = std::strlen(text);
    return buffer_size >= n && strncasecmp(reinterpret_cast<const char *>(buffer), text, n) == 0;
}

bool contains(const unsigned char *buffer, const size_t size, const char *text) {
    const size_t n = std::strlen(text);
    return n <= size && memmem(buffer, size, text, n) != nullptr;
}

// The position of text within the first size bytes of buffer, or -1.
long find_in(const unsigned char *buffer, const size_t size, const char *text) {
    const size_t n = std::strlen(text);
    if (n > size)
        return -1;
    const void *hit = memmem(buffer, size, text, n);
    return hit == nullptr ? -1 : static_cast<const unsigned char *>(hit) - buffer;
}

void accept_text(file_recovery_t *file_recovery_new, const char *extension) {
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = extension;
    file_recovery_new->data_check = &data_check_txt;
    file_recovery_new->file_check = &file_check_size;
}

// Ends the file after its last footer, with one line end after it.
void footer_and_nl(file_recovery_t *file_recovery, const char *footer) {
    file_search_footer(file_recovery, footer, static_cast<unsigned int>(std::strlen(footer)), 0);
    file_allow_nl(file_recovery, NL_BARENL | NL_CRLF | NL_BARECR);
}

void file_check_ers(file_recovery_t *file_recovery) { footer_and_nl(file_recovery, "DatasetHeader End"); }
void file_check_smil(file_recovery_t *file_recovery) { footer_and_nl(file_recovery, "</smil>"); }
void file_check_xml(file_recovery_t *file_recovery) { footer_and_nl(file_recovery, ">"); }
void file_check_svg(file_recovery_t *file_recovery) { footer_and_nl(file_recovery, "</svg>"); }

// Stops a data check at n text bytes of the current block, or carries the file on.
data_check_t text_run_end(const unsigned int n, const unsigned int half, file_recovery_t *file_recovery) {
    if (n >= half) {
        file_recovery->calculated_file_size = file_recovery->file_size + half;
        return DC_CONTINUE;
    }
    if (n >= 10)
        file_recovery->calculated_file_size = file_recovery->file_size + n;
    return DC_STOP;
}

// ---------------------------------------------------------------------------------------
// Header checks of the known starts
// ---------------------------------------------------------------------------------------

int header_check_dc(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 2 || buffer[0] != '0' || buffer[1] != '0')
        return 0;
    accept_text(file_recovery_new, "dc");
    return 1;
}

int header_check_ers(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    accept_text(file_recovery_new, "ers");
    file_recovery_new->file_check = &file_check_ers;
    return 1;
}

int header_check_html(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                      const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (in_progress_is_mbox(file_recovery) || buffer_size <= 14 || buffer[14] == 0)
        return 0;
    accept_text(file_recovery_new, "html");
    file_recovery_new->data_check = &data_check_html;
    file_recovery_new->file_rename = &file_rename_html;
    return 1;
}

// The start date of a calendar: "DTSTART...:YYYYMMDDTHHMMSS", read before the first zero.
void ics_date(const unsigned char *buffer, const unsigned int buffer_size, file_recovery_t *file_recovery_new) {
    const size_t text = strnlen(reinterpret_cast<const char *>(buffer), buffer_size);
    const long dtstart = find_in(buffer, text, "DTSTART");
    if (dtstart < 0)
        return;
    const void *colon_at = std::memchr(buffer + dtstart, ':', text - static_cast<size_t>(dtstart));
    if (colon_at == nullptr)
        return;
    const size_t colon = static_cast<size_t>(static_cast<const unsigned char *>(colon_at) - buffer);
    // The 15 characters after the colon must lie inside the bytes given.
    if (colon + 15 >= buffer_size)
        return;
    const unsigned char *d = buffer + colon + 1;
    auto num = [d](const int from, const int count) {
        int v = 0;
        for (int k = 0; k < count; k++)
            v = v * 10 + (d[from + k] - 48);
        return v;
    };
    struct tm tm_time;
    std::memset(&tm_time, 0, sizeof(tm_time));
    tm_time.tm_year = num(0, 4) - 1900;
    tm_time.tm_mon = num(4, 2) - 1;
    tm_time.tm_mday = num(6, 2);
    tm_time.tm_hour = num(9, 2);
    tm_time.tm_min = num(11, 2);
    tm_time.tm_sec = num(13, 2);
    tm_time.tm_isdst = -1;
    file_recovery_new->time = static_cast<int32_t>(mktime(&tm_time));
}

int header_check_ics(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size <= 15 || buffer[15] == 0)
        return 0;
    accept_text(file_recovery_new, "ics");
    ics_date(buffer, buffer_size, file_recovery_new);
    return 1;
}

int header_check_mbox(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                      const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (in_progress_is_mbox(file_recovery) || buffer_size < 64 || std::memchr(buffer, 0, 64) != nullptr)
        return 0;
    if (starts_with(buffer, buffer_size, "From ") && !starts_with(buffer, buffer_size, "From MAILER-DAEMON ")) {
        // "From sender@host date": the sender's address comes before the first space.
        unsigned int i = 5;
        while (i < 200 && i < buffer_size && buffer[i] != ' ' && buffer[i] != '@')
            i++;
        if (i >= buffer_size || buffer[i] != '@')
            return 0;
    }
    accept_text(file_recovery_new, "mbox");
    return 1;
}

int header_check_perlm(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                       const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // "package Name;": the statement ends on its own line.
    unsigned int i = 0;
    while (i < 128 && i < buffer_size && buffer[i] != ';' && buffer[i] != '\n')
        i++;
    if (i >= buffer_size || buffer[i] != ';')
        return 0;
    const size_t head = buffer_size < 2048 ? buffer_size : 2048;
    const char *extension = "pm";
    if ((buffer_size > 4 && contains(buffer, head, "class")) ||
        (buffer_size > 13 && contains(buffer, head, "private static")) ||
        (buffer_size > 15 && contains(buffer, head, "public interface")))
        extension = "java";
    accept_text(file_recovery_new, extension);
    return 1;
}

int header_check_rtf(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (buffer_size < 16 || std::memchr(buffer, 0, 16) != nullptr || in_progress_is(file_recovery, &file_hint_doc))
        return 0;
    accept_text(file_recovery_new, "rtf");
    return 1;
}

int header_check_smil(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                      file_recovery_t *file_recovery_new) {
    accept_text(file_recovery_new, "smil");
    file_recovery_new->file_check = &file_check_smil;
    return 1;
}

// The text form of a stereolithography model.
int header_check_stl(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 12)
        return 0;
    if (!contains(buffer, buffer_size < 512 ? buffer_size : 512, "facet normal"))
        return 0;
    accept_text(file_recovery_new, "stl");
    return 1;
}

// An XML document, named after its first known element.
int header_check_xml(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    enum Kind { PLAIN, HTML, SVG, NO_DATA_CHECK, FODS };
    static const struct {
        const char *tag;
        const char *extension;
        Kind kind;
    } tags[] = {
        {"<Grisbi>", "gsb", PLAIN},
        {"<collection type=\"GC", "gcs", PLAIN},
        {"<html", "html", HTML},
        {"<Version>QBFSD", "fst", PLAIN},
        {"<svg", "svg", SVG},
        {"<!DOCTYPE plist ", "plist", PLAIN},
        {"<PremiereData Version=", "prproj", NO_DATA_CHECK},
        {"<SCRIBUS", "sla", PLAIN},
        {"<FictionBook", "fb2", PLAIN},
        {"<office:document", "fods", FODS},
    };
    reset_file_recovery(file_recovery_new);
    file_recovery_new->data_check = &data_check_txt;
    file_recovery_new->file_check = &file_check_xml;
    file_recovery_new->extension = "xml";
    // The document as text: up to its first zero byte.
    const size_t text = strnlen(reinterpret_cast<const char *>(buffer), buffer_size);
    const unsigned char *p = buffer;
    const unsigned char *end = buffer + text;
    while ((p = static_cast<const unsigned char *>(std::memchr(p, '<', static_cast<size_t>(end - p)))) != nullptr) {
        const size_t left = static_cast<size_t>(end - p);
        for (const auto &t : tags) {
            const size_t n = std::strlen(t.tag);
            if (n > left || strncasecmp(reinterpret_cast<const char *>(p), t.tag, n) != 0)
                continue;
            file_recovery_new->extension = t.extension;
            switch (t.kind) {
            case PLAIN:
                break;
            case HTML:
                file_recovery_new->data_check = &data_check_html;
                file_recovery_new->file_rename = &file_rename_html;
                break;
            case SVG:
                file_recovery_new->file_check = &file_check_svg;
                break;
            case NO_DATA_CHECK:
                file_recovery_new->data_check = nullptr;
                break;
            case FODS:
                file_recovery_new->data_check = nullptr;
                file_recovery_new->file_rename = &file_rename_fods;
                break;
            }
            return 1;
        }
        p++;
    }
    return 1;
}

int header_check_xml_utf8(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                          file_recovery_t *file_recovery_new) {
    accept_text(file_recovery_new, "xml");
    file_recovery_new->data_check = &data_check_xml_utf8;
    file_recovery_new->file_check = &file_check_xml;
    return 1;
}

int header_check_xml_utf16(const unsigned char *, const unsigned int, const unsigned int,
                           const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (in_progress_is(file_recovery, &file_hint_doc))
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = "xml";
    return 1;
}

int header_check_ttd(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size <= 56 || buffer[56] < '0' || buffer[56] > '9')
        return 0;
    accept_text(file_recovery_new, "ttd");
    file_recovery_new->data_check = &data_check_ttd;
    return 1;
}

int header_check_xmp(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (buffer_size <= 35 || buffer[35] == 0)
        return 0;
    // Metadata packets inside pictures and documents belong to them.
    if (in_progress_is(file_recovery, &file_hint_jpg) || in_progress_is(file_recovery, &file_hint_pdf) ||
        in_progress_is(file_recovery, &file_hint_tiff))
        return 0;
    accept_text(file_recovery_new, "xmp");
    return 1;
}

int header_check_svg(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = "svg";
    file_recovery_new->file_check = &file_check_svg;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Content analysis
// ---------------------------------------------------------------------------------------

// Saved mail messages: "<length>\n" then the message's first header line.
int header_check_emlx(const unsigned char *buffer, const unsigned int buffer_size,
                      const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    uint32_t length = 0;
    unsigned int d = 0;
    while (d < 10 && d < buffer_size && buffer[d] >= '0' && buffer[d] <= '9') {
        length = length * 10 + (buffer[d] - '0');
        d++;
    }
    if (d >= buffer_size || buffer[d] != '\n')
        return 0;
    const unsigned char *line = buffer + d + 1;
    const unsigned int left = buffer_size - d - 1;
    if (!starts_with(line, left, "Return-Path: ") && !starts_with(line, left, "Received: from"))
        return 0;
    if (in_progress_is_mbox(file_recovery))
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = "emlx";
    file_recovery_new->file_check = &file_check_emlx;
    file_recovery_new->calculated_file_size = static_cast<uint64_t>(length) + d + 1;
    return 1;
}

// Fixed starts, compared case-insensitively; -1 when none applies, else the check's answer.
int header_check_fixed_start(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery_new) {
    static const struct {
        const char *start;
        const char *extension;
    } starts[] = {
        {"@echo off", "bat"},
        {"<%@ language=\"vbscript", "asp"},
        {"version 4.00\r\nbegin", "vb"},
        {"begin:vcard", "vcf"},
    };
    const int first = lower_table()[buffer[0]];
    if (first != '@' && first != '<' && first != 'v' && first != 'b')
        return -1;
    for (const auto &s : starts) {
        const size_t n = std::strlen(s.start);
        if (!starts_with_nocase(buffer, buffer_size, s.start))
            continue;
        if (n >= buffer_size || buffer[n] == 0)
            return 0;
        accept_text(file_recovery_new, s.extension);
        return 1;
    }
    return -1;
}

// "#!" and the interpreter named on that line.
const char *script_extension(const unsigned char *buffer, const unsigned int buffer_size) {
    if (buffer_size < 2 || buffer[0] != '#' || buffer[1] != '!')
        return nullptr;
    const unsigned char *rest = buffer + 2;
    const size_t span = buffer_size - 2 < 510 ? buffer_size - 2 : 510;
    const void *lf = std::memchr(rest, '\n', span);
    if (lf != nullptr) {
        const size_t l = static_cast<size_t>(static_cast<const unsigned char *>(lf) - rest);
        if (l < 4)
            return nullptr;
        if (contains(rest, l, "perl"))
            return "pl";
        if (l >= 6 && contains(rest, l, "python"))
            return "py";
        if (contains(rest, l, "ruby"))
            return "rb";
        return nullptr;
    }
    if (contains(rest, span, "perl"))
        return "pl";
    if (contains(rest, span, "python"))
        return "py";
    if (contains(rest, span, "ruby"))
        return "rb";
    return nullptr;
}

// Lines all holding the same nonzero count of ";", ten or more of them.
bool is_csv(const unsigned char *t, const unsigned int l) {
    unsigned int count = 0;
    unsigned int reference = 0;
    unsigned int lines = 0;
    for (unsigned int i = 0; i < l; i++) {
        if (t[i] == ';') {
            count++;
        } else if (t[i] == '\n') {
            if (lines == 0)
                reference = count;
            else if (count != reference)
                return false;
            lines++;
            count = 0;
        }
    }
    return reference != 0 && lines >= 10;
}

// The index of coincidence of the l bytes at t.
double coincidence(const unsigned char *t, const unsigned int l) {
    unsigned int n[256] = {};
    for (unsigned int i = 0; i < l; i++)
        n[t[i]]++;
    double sum = 0;
    for (unsigned int b = 0; b < 256; b++)
        sum += static_cast<double>(n[b]) * (n[b] > 0 ? n[b] - 1 : 0);
    return sum / l / (l - 1);
}

bool is_ini_section(const unsigned char *buffer, const unsigned char *t, const unsigned int l) {
    if (buffer[0] != '[' || t[0] != '[' || l <= 50)
        return false;
    unsigned int i = 1;
    while (i < l && (std::isspace(t[i]) || std::isalnum(t[i])))
        i++;
    return i - 1 >= 3 && i < l && t[i] == ']';
}

// What the content analysis measures of the converted text.
struct TextStats {
    unsigned int indent = 0; // line ends followed by six spaces
    bool csv = false;
    double coincidence = 0;
};

TextStats measure(const unsigned char *t, const unsigned int l) {
    TextStats s;
    for (unsigned int i = 0; i + 7 <= l; i++)
        if (t[i] == '\n' && std::memcmp(t + i + 1, "      ", 6) == 0)
            s.indent++;
    s.csv = is_csv(t, l);
    s.coincidence = coincidence(t, l);
    return s;
}

// The words the content analysis looks for in the converted text.
enum TextWord : unsigned int {
    W_AUTORUN, W_PHP, W_BEGIN, W_INCLUDE, W_JSP_DIRECTIVE, W_JSP_EXPRESSION, W_ASP, W_HTML,
    W_PRIVATE_STATIC, W_PUBLIC_INTERFACE, W_GO_IMPORT, W_IMPORT, W_CLASS, W_INTEGER, W_SCORE,
    W_COMMENT, W_BR, W_P, W_COUNT
};

constexpr const char *text_words[W_COUNT] = {
    "[autorun]", "<?php", "\\begin{", "#include", "<%@", "<%=", "<% ", "<html",
    "private static", "public interface", "\nimport (", "\nimport ", "class ", "integer", "\\score {",
    "/*", "<br>", "<p>"};

// Which words the first o bytes of t hold (bit per word), and where the first "\nimport "
// starts (-1 for none): one walk over the text, comparing only the words whose first byte
// stands at each place, in place of a search of the whole text per word.
struct WordsFound {
    uint32_t bits = 0;
    long import = -1;
    bool has(const TextWord w) const { return (bits >> w & 1) != 0; }
};

struct WordStarts {
    // Per byte value, the words that start with it (a bit per word).
    uint32_t of[256] = {};
    unsigned char length[W_COUNT] = {};
    constexpr WordStarts() {
        for (unsigned int w = 0; w < W_COUNT; w++) {
            unsigned int n = 0;
            while (text_words[w][n] != 0)
                n++;
            length[w] = static_cast<unsigned char>(n);
            of[static_cast<unsigned char>(text_words[w][0])] |= 1u << w;
        }
    }
};
constexpr WordStarts word_starts;

WordsFound find_words(const unsigned char *t, const unsigned int o) {
    WordsFound found;
    for (unsigned int i = 0; i < o; i++) {
        uint32_t candidates = word_starts.of[t[i]] & ~found.bits;
        while (candidates != 0) {
            const unsigned int w = static_cast<unsigned int>(__builtin_ctz(candidates));
            candidates &= candidates - 1;
            const unsigned int n = word_starts.length[w];
            // Every word is two bytes long or more; the second byte turns most away
            // before a call.
            if (n <= o - i && t[i + 1] == static_cast<unsigned char>(text_words[w][1]) &&
                std::memcmp(t + i + 2, text_words[w] + 2, n - 2) == 0) {
                found.bits |= 1u << w;
                if (w == W_IMPORT)
                    found.import = static_cast<long>(i);
            }
        }
    }
    return found;
}

// The extension that the converted text t (l positions, o of them converted) points to, or
// nullptr when it does not look like text.
const char *content_extension(const unsigned char *buffer, const unsigned char *t, const unsigned int o,
                              const unsigned int l, const bool in_progress) {
    const WordsFound words = find_words(t, o);
    if (words.has(W_AUTORUN))
        return "inf";
    if (is_ini_section(buffer, t, l))
        return "ini";
    if (words.has(W_PHP))
        return "php";
    const TextStats s = measure(t, l);
    if (s.csv)
        return "csv";
    if (words.has(W_BEGIN))
        return "tex";
    if (words.has(W_INCLUDE))
        return "c";
    if (l > 20 && (words.has(W_JSP_DIRECTIVE) || words.has(W_JSP_EXPRESSION)))
        return "jsp";
    if (l > 20 && words.has(W_ASP))
        return "asp";
    if (words.has(W_HTML))
        return "html";
    if (words.has(W_PRIVATE_STATIC) || words.has(W_PUBLIC_INTERFACE))
        return "java";
    if (words.has(W_GO_IMPORT))
        return "go";
    const long import = words.import;
    if (import >= 0) {
        for (unsigned int i = static_cast<unsigned int>(import) + 8; i < o && t[i] != '\n'; i++)
            if (t[i] == ';')
                return "java";
        return "py";
    }
    if (words.has(W_CLASS) && (l > 99 || !in_progress))
        return "java";
    if (s.indent >= 11 && s.coincidence < 0.9 && words.has(W_INTEGER))
        return "f";
    if (words.has(W_SCORE))
        return "ly";
    if (words.has(W_COMMENT) && l > 50)
        return "h";
    if (l < 100 || s.coincidence < 0.03 || s.coincidence > 0.9)
        return nullptr;
    if (t[0] == '{' && t[1] == '"')
        return "json";
    if (words.has(W_BR) || words.has(W_P))
        return "html";
    return "txt";
}

} // namespace

// ---------------------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------------------

void register_header_check_fasttxt(file_stat_t *file_stat) {
    for (const txt_header_t *h = fasttxt_headers; h->len > 0; h++)
        register_header_check(0, h->string, h->len, &header_check_fasttxt, file_stat);
    register_header_check(4, "SC V10", 6, &header_check_dc, file_stat);
    register_header_check(0, "DatasetHeader Begin", 19, &header_check_ers, file_stat);
    register_header_check(0, "<!DOCTYPE html", 14, &header_check_html, file_stat);
    register_header_check(0, "<!DOCTYPE HTML", 14, &header_check_html, file_stat);
    register_header_check(0, "BEGIN:VCALENDAR", 15, &header_check_ics, file_stat);
    register_header_check(0, "From ", 5, &header_check_mbox, file_stat);
    register_header_check(0, "Message-ID: ", 12, &header_check_mbox, file_stat);
    register_header_check(0, "MIME-Version:", 13, &header_check_mbox, file_stat);
    register_header_check(0, "Received: from ", 15, &header_check_mbox, file_stat);
    register_header_check(0, "Reply-To: ", 10, &header_check_mbox, file_stat);
    register_header_check(0, "Return-path: ", 13, &header_check_mbox, file_stat);
    register_header_check(0, "Return-Path: ", 13, &header_check_mbox, file_stat);
    register_header_check(0, "package ", 8, &header_check_perlm, file_stat);
    register_header_check(0, "package\t", 8, &header_check_perlm, file_stat);
    register_header_check(0, "{\\rtf", 5, &header_check_rtf, file_stat);
    register_header_check(0, "<smil>", 6, &header_check_smil, file_stat);
    register_header_check(0, "solid ", 6, &header_check_stl, file_stat);
    register_header_check(0, "<?xml version=", 14, &header_check_xml, file_stat);
    register_header_check(0, header_xml_utf8, sizeof(header_xml_utf8), &header_check_xml_utf8, file_stat);
    register_header_check(0, header_xml_utf16, sizeof(header_xml_utf16), &header_check_xml_utf16, file_stat);
    register_header_check(0, sig_ttd, sizeof(sig_ttd) - 1, &header_check_ttd, file_stat);
    register_header_check(0, sig_xmp, sizeof(sig_xmp) - 1, &header_check_xmp, file_stat);
    register_header_check(0, sig_svg, sizeof(sig_svg) - 1, &header_check_svg, file_stat);
}

void register_header_check_txt(file_stat_t *file_stat) {
    for (unsigned int c = 0; c < 256; c++)
        ascii_char[c] = static_cast<unsigned char>(c);
    for (unsigned int c = 0; c < 256; c++)
        if (text_bytes.in[c] || c == 0xC2 || c == 0xC3 || c == 0xC5 || c == 0xC6 || c == 0xCB)
            register_header_check(0, &ascii_char[c], 1, &header_check_txt, file_stat);
}

void register_header_check_snz(file_stat_t *file_stat) {
    register_header_check(0, "DEFAULT\n", 8, &header_check_snz, file_stat);
    register_header_check(0, "DEFAULT\r\n", 9, &header_check_snz, file_stat);
}

// ---------------------------------------------------------------------------------------
// Measures
// ---------------------------------------------------------------------------------------

bool txt_is_text_byte(const unsigned char c) { return text_bytes.in[c]; }

unsigned int UTFsize(const unsigned char *buffer, const unsigned int buf_len) {
    unsigned int i = 0;
    while (i < buf_len) {
        const unsigned char b = buffer[i];
        switch (utf_class.of[b]) {
        case UTF_END:
            return i;
        case UTF_LEAD3:
            // A sequence cut by the end of the bytes counts whole.
            if (i + 2 >= buf_len || (is_continuation(buffer[i + 1]) && is_continuation(buffer[i + 2])))
                i += 3;
            else
                i++;
            break;
        case UTF_LEAD2:
            if (i + 1 >= buf_len || is_continuation(buffer[i + 1]))
                i += 2;
            else
                i++;
            break;
        case UTF_ONE:
            i++;
            break;
        }
    }
    return buf_len;
}

namespace {

// The one-byte form of a two-byte sequence, or 0 when it has none.
unsigned char latin_of_pair(const unsigned char lead, const unsigned char next) {
    switch (lead) {
    case 0xC2:
        return next == 0xA0 ? 0x20 : next;
    case 0xC3:
        return next == 0xB3 ? 0xA2 : static_cast<unsigned char>(next + 0x40);
    case 0xC5:
        switch (next) {
        case 0x92: return 0x8C;
        case 0x93: return 0x9C;
        case 0xA0: return 0x8A;
        case 0xA1: return 0x9A;
        case 0xB8: return 0x9F;
        case 0xBD: return 0x8E;
        case 0xBE: return 0x9E;
        default: return 0;
        }
    case 0xC6:
        return next == 0x92 ? 0x83 : 0;
    case 0xCB:
        return next == 0x86 ? 0x88 : next == 0x9C ? 0x98 : 0;
    default:
        return 0;
    }
}

// The one-byte form of a three-byte sequence E2 xx yy, or 0 when it has none.
unsigned char latin_of_e2(const unsigned char b1, const unsigned char b2) {
    if (b1 == 0x82)
        return b2 == 0xAC ? 0x80 : 0;
    if (b1 == 0x84)
        return b2 == 0xA2 ? 0x99 : 0;
    if (b1 != 0x80)
        return 0;
    switch (b2) {
    case 0x93: return 0x96;
    case 0x94: return 0x97;
    case 0x98: return 0x91;
    case 0x99: return 0x27;
    case 0x9A: return 0x82;
    case 0x9C: return 0x93;
    case 0x9D: return 0x94;
    case 0x9E: return 0x84;
    case 0xA0: return 0x86;
    case 0xA1: return 0x87;
    case 0xA2: return 0x95;
    case 0xA6: return 0x85;
    case 0xB0: return 0x89;
    case 0xB9: return 0x8B;
    case 0xBA: return 0x9B;
    default: return 0;
    }
}

} // namespace

int UTF2Lat(unsigned char *buffer_lower, const unsigned char *buffer, const int buf_len) {
    if (buf_len <= 0) {
        buffer_lower[0] = 0;
        return 0;
    }
    const unsigned int limit = static_cast<unsigned int>(buf_len);
    const unsigned char *const lower = lower_table();
    unsigned int p = 0;
    unsigned int o = 0;
    while (p < limit) {
        const unsigned char b = buffer[p];
        if (b == 0)
            break;
        unsigned char out;
        unsigned int step;
        if (b >= 0xE0 && b <= 0xEF && p + 2 < limit && is_continuation(buffer[p + 1]) &&
            is_continuation(buffer[p + 2])) {
            out = b == 0xE2 ? latin_of_e2(buffer[p + 1], buffer[p + 2]) : 0;
            step = 3;
        } else if (b >= 0xC0 && b <= 0xDF && p + 1 < limit && is_continuation(buffer[p + 1])) {
            out = latin_of_pair(b, buffer[p + 1]);
            step = 2;
        } else {
            out = lower[b];
            step = 1;
        }
        if (!text_bytes.in[out])
            break;
        buffer_lower[o++] = out;
        p += step;
    }
    buffer_lower[o] = 0;
    return static_cast<int>(p);
}

// ---------------------------------------------------------------------------------------
// Header checks
// ---------------------------------------------------------------------------------------

namespace {

// Whether five bytes among the first size lower to "<html": the converted text (UTF2Lat)
// can hold "<html" only there, as a multi-byte form never converts to '<' or a letter.
bool holds_html_tag(const unsigned char *buffer, const unsigned int size) {
    const unsigned char *const lower = lower_table();
    const unsigned char *p = buffer;
    const unsigned char *const end = buffer + size;
    while (end - p >= 5) {
        p = static_cast<const unsigned char *>(std::memchr(p, '<', static_cast<size_t>(end - p - 4)));
        if (p == nullptr)
            return false;
        if (lower[p[1]] == 'h' && lower[p[2]] == 't' && lower[p[3]] == 'm' && lower[p[4]] == 'l')
            return true;
        p++;
    }
    return false;
}

} // namespace

int header_check_fasttxt(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                         const file_recovery_t *, file_recovery_t *file_recovery_new) {
    for (const txt_header_t *h = fasttxt_headers; h->len > 0; h++) {
        if (h->len > buffer_size || std::memcmp(buffer, h->string, h->len) != 0)
            continue;
        if (h->len >= buffer_size || buffer[h->len] == 0)
            return 0;
        accept_text(file_recovery_new, h->extension);
        file_recovery_new->min_filesize = h->len + 1;
        return 1;
    }
    return 0;
}

int header_check_txt(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    if (buffer_size == 0)
        return 0;
    if (((buffer[0] >= '0' && buffer[0] <= '9') || buffer[0] == '\n') &&
        header_check_emlx(buffer, buffer_size, file_recovery, file_recovery_new))
        return 1;
    const int fixed = header_check_fixed_start(buffer, buffer_size, file_recovery_new);
    if (fixed >= 0)
        return fixed;
    const char *script = script_extension(buffer, buffer_size);
    if (script != nullptr) {
        accept_text(file_recovery_new, script);
        return 1;
    }
    if (safe_header_only != 0)
        return 0;
    const bool in_progress = file_recovery != nullptr && file_recovery->file_stat != nullptr;
    const unsigned int analysed = buffer_size < 2048 ? buffer_size : 2048;
    if (in_progress) {
        // Inside a web page only the start of another page is taken: one whose converted
        // text holds "<html" (below), so the bytes analysed must hold it too.
        const file_hint_t *hint = file_recovery->file_stat->file_hint;
        if ((hint != &file_hint_txt && hint != &file_hint_fasttxt) ||
            strstr(file_recovery->filename, ".html") == nullptr || !holds_html_tag(buffer, analysed))
            return 0;
    }
    if (buffer_lower_size < analysed + 16) {
        free(buffer_lower);
        buffer_lower_size = analysed + 16;
        buffer_lower = static_cast<unsigned char *>(MALLOC(buffer_lower_size));
    }
    const int converted = UTF2Lat(buffer_lower, buffer, static_cast<int>(analysed));
    if (converted < 10)
        return 0;
    const unsigned int l = static_cast<unsigned int>(converted);
    if (std::memchr(buffer, '\n', l < 512 ? l : 512) == nullptr)
        return 0;
    // The converted text is o bytes long; the positions up to l hold zeros.
    const unsigned int o = static_cast<unsigned int>(std::strlen(reinterpret_cast<const char *>(buffer_lower)));
    std::memset(buffer_lower + o, 0, l - o + 1);
    const unsigned char *t = buffer_lower;
    const char *extension = nullptr;
    if (starts_with(t, o, "rem "))
        extension = "bat";
    else if (starts_with(buffer, buffer_size, "dn: "))
        extension = "ldif";
    else
        extension = content_extension(buffer, t, o, l, in_progress);
    if (extension == nullptr)
        return 0;
    if (in_progress && !contains(t, o < 511 ? o : 511, "<html"))
        return 0;
    accept_text(file_recovery_new, extension);
    if (std::strcmp(extension, "html") == 0) {
        file_recovery_new->data_check = &data_check_html;
        file_recovery_new->file_rename = &file_rename_html;
    }
    return 1;
}

int header_check_snz(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 4)
        return 0;
    const long at = find_in(buffer, buffer_size < 512 ? buffer_size : 512, ".snz");
    if (at < 0)
        return 0;
    accept_text(file_recovery_new, "snz");
    file_recovery_new->min_filesize = static_cast<uint64_t>(at);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Data checks
// ---------------------------------------------------------------------------------------

data_check_t data_check_txt(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const unsigned int half = buffer_size / 2;
    return text_run_end(UTFsize(buffer + half, half), half, file_recovery);
}

data_check_t data_check_html(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery) {
    const unsigned int half = buffer_size / 2;
    const unsigned int n = UTFsize(buffer + half, half);
    // The closing tag may start in the previous block, unless that block is not the file's.
    const unsigned int from = file_recovery->file_size == 0 ? half : buffer_size < 18 ? 0 : half - 8;
    for (unsigned int j = from; j + 7 < buffer_size; j++) {
        if (buffer[j] != '<' || strncasecmp(reinterpret_cast<const char *>(buffer + j), "</html>", 7) != 0)
            continue;
        const int64_t shift = static_cast<int64_t>(j) - static_cast<int64_t>(half) + 7;
        file_recovery->calculated_file_size =
            static_cast<uint64_t>(static_cast<int64_t>(file_recovery->calculated_file_size) + shift);
        return DC_STOP;
    }
    return text_run_end(n, half, file_recovery);
}

data_check_t data_check_xml_utf8(const unsigned char *buffer, const unsigned int buffer_size,
                                 file_recovery_t *file_recovery) {
    if (buffer_size <= 8)
        return DC_CONTINUE;
    const unsigned int half = buffer_size / 2;
    const unsigned int n = 4 + UTFsize(buffer + half + 4, half - 4);
    if (n < half) {
        file_recovery->calculated_file_size = file_recovery->file_size + n;
        return DC_STOP;
    }
    file_recovery->calculated_file_size = file_recovery->file_size + half;
    file_recovery->data_check = &data_check_txt;
    return DC_CONTINUE;
}

data_check_t data_check_ttd(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const unsigned int half = buffer_size / 2;
    for (unsigned int i = 0; i < half; i++) {
        const unsigned char c = buffer[half + i];
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == ' ' || c == '\n')
            continue;
        file_recovery->calculated_file_size = file_recovery->file_size + i;
        return DC_STOP;
    }
    file_recovery->calculated_file_size = file_recovery->file_size + half;
    return DC_CONTINUE;
}

// ---------------------------------------------------------------------------------------
// File checks and names
// ---------------------------------------------------------------------------------------

void file_check_emlx(file_recovery_t *file_recovery) {
    if (file_recovery->file_size < file_recovery->calculated_file_size) {
        file_recovery->file_size = 0;
        return;
    }
    if (file_recovery->file_size > file_recovery->calculated_file_size + 2048)
        file_recovery->file_size = file_recovery->calculated_file_size + 2048;
    file_search_footer(file_recovery, "</plist>\n", 9, 0);
}

namespace {

// The text from title up to the next "<", as the found file's name.
void rename_from_title(file_recovery_t *file_recovery, const char *title) {
    const char *end = std::strchr(title, '<');
    const size_t length = end != nullptr ? static_cast<size_t>(end - title) : std::strlen(title);
    if (length > 0)
        file_rename(file_recovery, title, static_cast<int>(length), 0, nullptr, 1);
}

// The first bytes of the found file at its recorded name, zero-terminated; 0 when none.
size_t read_head(const file_recovery_t *file_recovery, char (&head)[4096]) {
    const size_t read = file_read_recorded(file_recovery, head, sizeof(head) - 1);
    head[read] = 0;
    return read;
}

} // namespace

void file_rename_html(file_recovery_t *file_recovery) {
    char head[4096];
    if (read_head(file_recovery, head) == 0)
        return;
    for (const char *p = std::strchr(head, '<'); p != nullptr; p = std::strchr(p + 1, '<')) {
        if (strncasecmp(p + 1, "/head", 5) == 0)
            return;
        if (strncasecmp(p, "<title>", 7) == 0) {
            rename_from_title(file_recovery, p + 7);
            return;
        }
    }
}

void file_rename_fods(file_recovery_t *file_recovery) {
    static const char meta_title[] = "<office:meta><dc:title>";
    char head[4096];
    if (read_head(file_recovery, head) == 0)
        return;
    for (const char *p = std::strchr(head, '<'); p != nullptr; p = std::strchr(p + 1, '<'))
        if (strncasecmp(p, meta_title, sizeof(meta_title) - 1) == 0) {
            rename_from_title(file_recovery, p + sizeof(meta_title) - 1);
            return;
        }
}

void file_txt_reset(void) {
    free(buffer_lower);
    buffer_lower = nullptr;
    buffer_lower_size = 0;
}

// Text files: the known starts, the content analysis, where a text ends, and the two text
// measures, on crafted bytes.  Buffers handed straight to the measures and checks are sized
// exactly, so that a read past their end shows under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "formats/file_txt.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A text ended by a zero byte, as a file's last cluster often is.
Bytes ended(const std::string &s) {
    Bytes b = text(s);
    b.push_back(0);
    return b;
}

// A text followed by zeros to its block's end (footer searches look at the whole block).
Bytes in_block(const std::string &s) {
    Bytes b = text(s);
    b.resize((b.size() / 512 + 1) * 512, 0);
    return b;
}

const std::string prose =
    "The licenses for most software and other practical works are designed to take away your\n"
    "freedom to share and change the works.  By contrast, the General Public License is intended\n"
    "to guarantee your freedom to share and change all versions of a program.\n";

std::vector<unsigned char> exact(const std::string &s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// The header check that the index holds for the signature sig of the given format.
header_check_t check_for(const RecognizerIndex &index, const std::string &sig) {
    for (const file_check_t *fc : index.signatures())
        if (fc->length == sig.size() && std::memcmp(fc->value, sig.data(), sig.size()) == 0)
            return fc->header_check;
    ADD_FAILURE() << "no signature " << sig;
    return nullptr;
}

// One header per registered signature.  The text signatures are single bytes: each case
// starts with its byte; where that byte with one bit changed is itself a text byte the
// near-miss test cannot apply, and the case only shows that the byte is registered.
std::vector<Case> txt_byte_cases() {
    std::vector<Case> cases;
    auto lead = [](unsigned int c) -> std::string {
        switch (c) {
        case 0xC2: return "\xC2\xA0";
        case 0xC3: return "\xC3\xA9";
        case 0xC5: return "\xC5\x93";
        case 0xC6: return "\xC6\x92";
        case 0xCB: return "\xCB\x86";
        default: return std::string(1, static_cast<char>(c));
        }
    };
    for (unsigned int c = 0; c < 256; c++) {
        const bool lead_byte = c == 0xC2 || c == 0xC3 || c == 0xC5 || c == 0xC6 || c == 0xCB;
        if (!txt_is_text_byte(static_cast<unsigned char>(c)) && !lead_byte)
            continue;
        const std::string body = lead(c) + " " + prose;
        const unsigned char flipped = static_cast<unsigned char>(c ^ 0x40);
        const bool flipped_taken = txt_is_text_byte(flipped) || flipped == 0xC2 || flipped == 0xC3 ||
                                   flipped == 0xC5 || flipped == 0xC6 || flipped == 0xCB;
        // C0 counts as text to the header check but ends a run of UTF-8: nothing is kept.
        Case k{.name = "txt byte " + std::to_string(c), .bytes = ended(body), .format = &file_hint_txt,
               .size = c == 0xC0 ? 0 : static_cast<int64_t>(body.size())};
        if (!flipped_taken)
            k.signature = {0, 1};
        cases.push_back(k);
    }
    return cases;
}

std::vector<Case> fasttxt_cases() {
    struct Row {
        std::string sig, ext;
        size_t at = 0;
        std::string before = {};
    };
    const std::vector<Row> rows = {
        {"#!/bin/bash", "sh"}, {"#!/bin/ksh", "sh"}, {"#!/bin/sh", "sh"}, {"#! /bin/bash", "sh"},
        {"#! /bin/ksh", "sh"}, {"#! /bin/sh", "sh"}, {"Opera Hotlist version 2.0", "adr"},
        {"VERSION 1.0 CLASS\r\nBEGIN", "cls"}, {"REM GENRE ", "cue"}, {"FILE \"", "cue"},
        {"TABLE\r\n0,1\r\n", "dif"}, {"vSg4q7j8GLrtf", "dp"}, {"-----BEGIN DSA PRIVATE KEY-----", "dsa"},
        {"1\t\t\t\t\tthis file\t", "emka"}, {"package main", "go"}, {"ENVI\r\ndescription", "hdr"},
        {"MIDlet-1:", "jad"}, {"{\"title\":\"\",\"id\":1,\"dateAdded\":", "json"},
        {"-----BEGIN RSA PRIVATE KEY-----", "key"}, {"#LyX 1.", "lyx"}, {"#LyX 2.", "lyx"},
        {"\n\\version \"", "ly"}, {"#EXTM3U", "m3u"},
        {"--- Mnemosyne Data Base --- Format Version 2 ---", "mem"}, {"// <!-- <mdb:mork:z", "msf"},
        {"-- MySQL dump ", "sql"}, {"-- phpMyAdmin SQL Dump", "sql"},
        {"--\n-- PostgreSQL database cluster dump", "sql"}, {"--\r\n-- PostgreSQL database cluster dump", "sql"},
        {"---- BEGIN SSH2 PUBLIC KEY ----", "ppk"}, {"PuTTY-User-Key-File-2:", "ppk"},
        {"# ptGui project file", "pts"}, {"ssh-dss AAAAB3", "pub"}, {"ssh-rsa AAAAB3", "pub"},
        {"<!DOCTYPE qgis ", "qgs"}, {"rtsp://", "ram"}, {"REGEDIT4", "reg"}, {"<REAPER_PROJECT ", "rpp"},
        {"#SeeNez ", "SeeNezSST"}, {"ID;PSCALC3", "slk"}, {"ISO-10303-21;", "stp"},
        {"[InternetShortcut]", "url"}, {"<BackupMeta Id=\"", "vbm"}, {"<?wpl version=\"1.0\"?>", "wpl"},
        {"BEGIN:VBKM", "url"}, {"({\"windows\":[{\"tabs\":[{\"entries\":[{\"url\":\"", "sessionstore.js"},
        {"Model {", "mdl"}, {"[.ShellClassInfo]", "Desktop.ini"}, {"<fotobook ", "mcf"},
    };
    std::vector<Case> cases;
    for (const Row &r : rows) {
        const std::string body = r.sig + " some settings of the file\n";
        cases.push_back({.name = "tx? " + r.sig, .bytes = ended(body), .format = &file_hint_fasttxt,
                         .extension = r.ext, .size = static_cast<int64_t>(body.size()),
                         .min_filesize = static_cast<int64_t>(r.sig.size() + 1),
                         .signature = {0, r.sig.size()}});
    }
    const std::string ttd = "FF 09 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FFFF 00 4 0A 1B\n";
    const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("<\0?\0x\0m\0l\0 \0v\0e\0r\0s\0i\0o\0n\0=\0", 28);
    const std::string html = "<!DOCTYPE html>\n<html><head><title>t</title></head><body>x</body></html>";
    const std::vector<Case> more = {
        {.name = "dc", .bytes = ended("00  SC V10 plan of the day\n"), .format = &file_hint_fasttxt,
         .extension = "dc", .size = 27, .signature = {4, 6}},
        {.name = "ers", .bytes = ended("DatasetHeader Begin\n Version = 6\nDatasetHeader End\n"),
         .format = &file_hint_fasttxt, .extension = "ers", .size = 51, .signature = {0, 19}},
        {.name = "html lower", .bytes = ended(html + "\n"), .format = &file_hint_fasttxt, .extension = "html",
         .size = static_cast<int64_t>(html.size()), .signature = {0, 14}},
        {.name = "html upper", .bytes = ended("<!DOCTYPE HTML>\n<p>x\n"), .format = &file_hint_fasttxt,
         .extension = "html", .size = 21, .signature = {0, 14}},
        {.name = "ics", .bytes = ended("BEGIN:VCALENDAR\nVERSION:2.0\nEND:VCALENDAR\n"), .format = &file_hint_fasttxt,
         .extension = "ics", .size = 42, .signature = {0, 15}},
        {.name = "mbox From", .bytes = ended("From john@example.org Mon Jan  1 00:00:00 2024\nSubject: hi\n\nhello\n"),
         .format = &file_hint_fasttxt, .extension = "mbox", .size = 66, .signature = {0, 5}},
        {.name = "mbox Message-ID", .bytes = ended("Message-ID: <1@example.org>\nSubject: hi there all, the meeting moves to noon\n\nhello\n"),
         .format = &file_hint_fasttxt, .extension = "mbox", .signature = {0, 12}},
        {.name = "mbox MIME", .bytes = ended("MIME-Version: 1.0\nSubject: hi there all, the meeting moves to noon\n\nhello\n"),
         .format = &file_hint_fasttxt, .extension = "mbox", .signature = {0, 13}},
        {.name = "mbox Received", .bytes = ended("Received: from mail.example.org by mx.example.org\nSubject: hi\n\nhello\n"),
         .format = &file_hint_fasttxt, .extension = "mbox", .signature = {0, 15}},
        {.name = "mbox Reply-To", .bytes = ended("Reply-To: john@example.org\nSubject: hi there all, the meeting moves to noon\n\nhello\n"),
         .format = &file_hint_fasttxt, .extension = "mbox", .signature = {0, 10}},
        {.name = "mbox Return-path", .bytes = ended("Return-path: <john@example.org>\nSubject: hi there all, the meeting moves to noon\n\nhello\n"),
         .format = &file_hint_fasttxt, .extension = "mbox", .signature = {0, 13}},
        {.name = "mbox Return-Path", .bytes = ended("Return-Path: <john@example.org>\nSubject: hi there all, the meeting moves to noon\n\nhello\n"),
         .format = &file_hint_fasttxt, .extension = "mbox", .signature = {0, 13}},
        {.name = "perl module", .bytes = ended("package Text::Abbrev;\nrequire 5.005;\n1;\n"), .format = &file_hint_fasttxt,
         .extension = "pm", .size = 40, .signature = {0, 8}},
        {.name = "perl module tab", .bytes = ended("package\tFoo;\n1;\n"), .format = &file_hint_fasttxt,
         .extension = "pm", .signature = {0, 8}},
        {.name = "rtf", .bytes = ended("{\\rtf1\\ansi\\deff0 {\\fonttbl}hello}\n"), .format = &file_hint_fasttxt,
         .extension = "rtf", .size = 35, .signature = {0, 5}},
        {.name = "smil", .bytes = ended("<smil>\n<body><audio src=\"a.rm\"/></body>\n</smil>\n"),
         .format = &file_hint_fasttxt, .extension = "smil", .size = 48, .signature = {0, 6}},
        {.name = "stl", .bytes = ended("solid cube\n facet normal 0 0 1\n  outer loop\n"), .format = &file_hint_fasttxt,
         .extension = "stl", .size = 44, .signature = {0, 6}},
        {.name = "xml", .bytes = in_block("<?xml version=\"1.0\"?>\n<doc>hi</doc>\n"), .format = &file_hint_fasttxt,
         .extension = "xml", .size = 36, .signature = {0, 14}},
        {.name = "xml utf-8 mark", .bytes = in_block("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<doc>hi</doc>\n"),
         .format = &file_hint_fasttxt, .extension = "xml", .size = 39, .signature = {0, 17}},
        {.name = "xml utf-16", .bytes = text(utf16), .format = &file_hint_fasttxt, .extension = "xml",
         .size = UNCHECKED, .signature = {0, 30}},
        {.name = "ttd", .bytes = ended(ttd), .format = &file_hint_fasttxt, .extension = "ttd",
         .size = static_cast<int64_t>(ttd.size()), .signature = {0, 55}},
        {.name = "xmp", .bytes = ended("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"t\">\n</x:xmpmeta>\n"),
         .format = &file_hint_fasttxt, .extension = "xmp", .size = 62, .signature = {0, 35}},
        {.name = "svg", .bytes = ended("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\"><rect/></svg>\n"),
         .format = &file_hint_fasttxt, .extension = "svg", .size = 64, .signature = {0, 39}},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

} // namespace

RECOGNIZER_SIGNATURES(txt_signatures) {
    std::vector<Case> cases = txt_byte_cases();
    const std::vector<Case> fast = fasttxt_cases();
    cases.insert(cases.end(), fast.begin(), fast.end());
    cases.push_back({.name = "snz", .bytes = ended("DEFAULT\nscent=rose.snz\n"), .format = &file_hint_snz,
                     .size = 23, .min_filesize = 18, .signature = {0, 8}});
    cases.push_back({.name = "snz crlf", .bytes = ended("DEFAULT\r\nscent=rose.snz\r\n"), .format = &file_hint_snz,
                     .size = 25, .min_filesize = 19, .signature = {0, 9}});
    return cases;
}

namespace {

TEST(Txt, KnownStartsAndContent) {
    const std::string long_line = prose + std::string(460, 'x') + "\n";
    std::string csv, short_csv;
    for (int k = 0; k < 12; k++)
        (k < 9 ? short_csv : csv) += "1;2;3\n";
    csv = short_csv + csv;
    std::string split_html = "<html><body>\n";
    split_html += std::string(509 - split_html.size(), 'w') + "</html>\nafter";
    std::string emlx_message = "Return-Path: <a@b.example>\nSubject: x\n\n";
    emlx_message += std::string(123 - emlx_message.size(), 'm');
    const std::string plist = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n";
    const std::string emlx = "123\n" + emlx_message + plist;
    const std::string emlx_far = "123\n" + emlx_message + plist + std::string(3000, 'z') + "</plist>\n";
    run_cases({
        {.name = "shell without text after", .bytes = text(std::string("#!/bin/bash\0", 12)),
         .format = &file_hint_fasttxt, .accepted = false},
        {.name = "shell", .bytes = ended("#!/bin/bash\necho hi\n"), .format = &file_hint_fasttxt, .extension = "sh",
         .size = 20, .min_filesize = 12},
        {.name = "python", .bytes = ended("#!/usr/bin/env python3\nprint('hi')\n"), .format = &file_hint_txt,
         .extension = "py", .size = 35},
        {.name = "perl", .bytes = ended("#!/usr/bin/perl -w\nprint 1;\n"), .format = &file_hint_txt,
         .extension = "pl", .size = 28},
        {.name = "ruby", .bytes = ended("#!/usr/bin/ruby\nputs 1\n"), .format = &file_hint_txt, .extension = "rb"},
        {.name = "shebang line too short", .bytes = ended("#!\nperl is named on the next line\n"),
         .format = &file_hint_txt, .accepted = false},
        {.name = "batch", .bytes = ended("@ECHO OFF\r\ndir\r\n"), .format = &file_hint_txt, .extension = "bat"},
        {.name = "vcard", .bytes = ended("BEGIN:VCARD\nFN:A\nEND:VCARD\n"), .format = &file_hint_txt, .extension = "vcf"},
        {.name = "emlx", .bytes = ended(emlx), .format = &file_hint_txt, .extension = "emlx",
         .size = static_cast<int64_t>(emlx.size())},
        {.name = "emlx cut 2048 past its length", .bytes = ended(emlx_far), .format = &file_hint_txt,
         .extension = "emlx", .size = static_cast<int64_t>(emlx.size())},
        {.name = "emlx shorter than announced", .bytes = ended("99999\nReturn-Path: <a@b>\n"),
         .format = &file_hint_txt, .accepted = true, .extension = "emlx", .size = 0, .after = 0},
        {.name = "prose", .bytes = ended(prose), .format = &file_hint_txt, .size = static_cast<int64_t>(prose.size())},
        {.name = "one letter repeated", .bytes = ended(std::string(200, 'a') + "\n"), .format = &file_hint_txt,
         .accepted = false},
        {.name = "short text", .bytes = ended(prose.substr(0, 49) + "\n"), .format = &file_hint_txt, .accepted = false},
        {.name = "no line end", .bytes = ended(std::string(prose.begin(), prose.begin() + 80) + std::string(500, 'y')),
         .format = &file_hint_txt, .accepted = false},
        {.name = "csv twelve lines", .bytes = ended(csv), .format = &file_hint_txt, .extension = "csv",
         .size = static_cast<int64_t>(csv.size())},
        {.name = "csv nine lines", .bytes = ended(short_csv), .format = &file_hint_txt, .accepted = false},
        {.name = "csv with a differing line", .bytes = ended(csv + "1;2\n" + csv), .format = &file_hint_txt,
         .extension = "txt"},
        {.name = "ini", .bytes = ended("[Setup]\nname=value\nother=thing\nthird=one more\nend=1\n"),
         .format = &file_hint_txt, .extension = "ini"},
        {.name = "ini section too short", .bytes = ended("[ab]\nname=value\nother=thing\nthird=one more\nend=1\n"),
         .format = &file_hint_txt, .accepted = false},
        {.name = "c", .bytes = ended("#include <stdio.h>\nint main(void) { return 0; }\n"), .format = &file_hint_txt,
         .extension = "c"},
        {.name = "python import", .bytes = ended("\nimport os\nprint(os.name)\n"), .format = &file_hint_txt, .extension = "py"},
        {.name = "java import", .bytes = ended("\nimport java.util.List;\nclass A {}\n"), .format = &file_hint_txt,
         .extension = "java"},
        {.name = "php", .bytes = ended("<?php\necho 'hi';\n"), .format = &file_hint_txt, .extension = "php"},
        {.name = "long text line", .bytes = ended(long_line), .format = &file_hint_txt,
         .size = static_cast<int64_t>(long_line.size())},
        {.name = "json", .bytes = ended("{\"a\": \"" + prose + "\"}\n"), .format = &file_hint_txt, .extension = "json"},
        {.name = "html closing tag across blocks", .bytes = ended(split_html), .format = &file_hint_txt,
         .extension = "html", .size = 516},
        {.name = "xml svg", .bytes = ended("<?xml version=\"1.0\"?>\n<svg width=\"1\"><g/></svg>\ntrailing"),
         .format = &file_hint_fasttxt, .extension = "svg", .size = 48},
        {.name = "fods", .bytes = ended("<?xml version=\"1.0\"?>\n<office:document office:version=\"1.3\">"),
         .format = &file_hint_fasttxt, .extension = "fods"},
        {.name = "html in xml", .bytes = in_block("<?xml version=\"1.0\"?>\n<html><p>a</p></html>\n"),
         .format = &file_hint_fasttxt, .extension = "html", .size = 44},
        {.name = "mbox sender without address", .bytes = ended("From john example Mon Jan  1 00:00:00 2024\n\nhello\n"),
         .format = &file_hint_fasttxt, .accepted = false},
        {.name = "mbox from the mailer daemon",
         .bytes = ended("From MAILER-DAEMON Mon Jan  1 00:00:00 2024\nSubject: your message could not be delivered\n\n"), .format = &file_hint_fasttxt,
         .extension = "mbox"},
        {.name = "java in a package", .bytes = ended("package org.example;\npublic class A {}\n"),
         .format = &file_hint_fasttxt, .extension = "java"},
        {.name = "package line without ;", .bytes = ended("package main\n;\n"), .format = &file_hint_fasttxt,
         .extension = "go"},
        {.name = "package without ; at all", .bytes = ended("package Text\nrequire 5;\n"),
         .format = &file_hint_fasttxt, .accepted = false},
        {.name = "text stl without facets", .bytes = ended("solid cube\nendsolid\n"), .format = &file_hint_fasttxt,
         .accepted = false},
        {.name = "snz without its name", .bytes = ended("DEFAULT\nscent=rose\n"), .format = &file_hint_snz,
         .accepted = false},
        {.name = "rtf inside a compound document", .bytes = ended("{\\rtf1\\ansi\\deff0 {\\fonttbl}hello}\n"),
         .format = &file_hint_fasttxt, .accepted = false, .enabled = {&file_hint_fasttxt, &file_hint_doc},
         .current = &file_hint_doc},
        {.name = "text inside a jpeg", .bytes = ended(prose), .format = &file_hint_txt, .accepted = false,
         .enabled = {&file_hint_txt, &file_hint_jpg}, .current = &file_hint_jpg},
        {.name = "script inside a jpeg", .bytes = ended("#!/usr/bin/perl\nprint 1;\n"), .format = &file_hint_txt,
         .extension = "pl", .enabled = {&file_hint_txt, &file_hint_jpg}, .current = &file_hint_jpg},
    });
}

// Each word the content analysis looks for names its kind wherever it lies in the text, the
// very end included; a word cut short by the text's end names none.
TEST(Txt, EachWordOfTheContentNamesItsKindWhereverItLies) {
    const std::string line = "a line of plain words\n";
    const std::string longer = "a line of plain words, and then some more plain words\n";
    std::string fortran = "c fortran\n";
    for (int k = 0; k < 11; k++)
        fortran += "      x = 1\n";
    run_cases({
        {.name = "inf at the start", .bytes = ended("[autorun]\nopen=setup.exe\n"), .format = &file_hint_txt,
         .extension = "inf"},
        {.name = "inf at the end", .bytes = ended(line + "[AUTORUN]"), .format = &file_hint_txt, .extension = "inf"},
        {.name = "php", .bytes = ended(line + "<?php"), .format = &file_hint_txt, .extension = "php"},
        {.name = "tex", .bytes = ended(line + "\\begin{"), .format = &file_hint_txt, .extension = "tex"},
        {.name = "tex cut short", .bytes = ended(line + "\\begin"), .format = &file_hint_txt, .accepted = false},
        {.name = "c", .bytes = ended(line + "#include"), .format = &file_hint_txt, .extension = "c"},
        {.name = "jsp directive", .bytes = ended(line + "<%@"), .format = &file_hint_txt, .extension = "jsp"},
        {.name = "jsp expression", .bytes = ended(line + "<%="), .format = &file_hint_txt, .extension = "jsp"},
        {.name = "asp", .bytes = ended(line + "<% "), .format = &file_hint_txt, .extension = "asp"},
        {.name = "html tag", .bytes = ended(line + "<HTML"), .format = &file_hint_txt, .extension = "html"},
        {.name = "java private static", .bytes = ended(line + "private static"), .format = &file_hint_txt,
         .extension = "java"},
        {.name = "java public interface", .bytes = ended(line + "public interface"), .format = &file_hint_txt,
         .extension = "java"},
        {.name = "go import", .bytes = ended(line + "import ("), .format = &file_hint_txt, .extension = "go"},
        {.name = "python import at the end", .bytes = ended(line + "import "), .format = &file_hint_txt,
         .extension = "py"},
        {.name = "java import: the first import line decides",
         .bytes = ended(line + "import os\nimport java.util.List;\n"), .format = &file_hint_txt,
         .extension = "py"},
        {.name = "java class", .bytes = ended(line + "class "), .format = &file_hint_txt, .extension = "java"},
        {.name = "fortran", .bytes = ended(fortran + "      integer"), .format = &file_hint_txt, .extension = "f"},
        {.name = "lilypond", .bytes = ended(line + "\\score {"), .format = &file_hint_txt, .extension = "ly"},
        {.name = "header", .bytes = ended(longer + "/*"), .format = &file_hint_txt, .extension = "h"},
        {.name = "header too short", .bytes = ended(line + "/*"), .format = &file_hint_txt, .accepted = false},
        {.name = "html break", .bytes = ended(prose + "<br>"), .format = &file_hint_txt, .extension = "html"},
        {.name = "html paragraph", .bytes = ended(prose + "<p>"), .format = &file_hint_txt, .extension = "html"},
    });
}

TEST(Txt, TextEndsAtTheFirstByteThatIsNotText) {
    // The header block full of text, then 9 or 10 text bytes before a zero.
    std::string block = prose;
    while (block.size() < 512)
        block += prose;
    block.resize(511);
    block += "\n";
    Bytes nine = text(block + "123456789");
    nine.push_back(0);
    Bytes ten = text(block + "1234567890");
    ten.push_back(0);
    run_cases({
        {.name = "nine", .bytes = nine, .format = &file_hint_txt, .size = 512},
        {.name = "ten", .bytes = ten, .format = &file_hint_txt, .size = 522},
    });
}

TEST(Txt, ClosingTagOfTheBlockBeforeAPageIsNotItsEnd) {
    // The disk block before the page ends with another page's closing tag.
    const std::string page = "<!DOCTYPE html>\n<html><body>" + prose + "</body></html>";
    Bytes disk = filler(505);
    const std::string before = "</html>";
    disk.insert(disk.end(), before.begin(), before.end());
    disk.insert(disk.end(), page.begin(), page.end());
    disk.push_back(0);
    const Result r = carve(&file_hint_fasttxt, disk, 512);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.extension, "html");
    EXPECT_EQ(r.size, page.size());
}

TEST(Txt, CalendarStartDate) {
    const Bytes ics = ended("BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART;TZID=UTC:20240131T123456\nEND:VEVENT\n");
    const Result r = carve(&file_hint_fasttxt, in_filler(ics), 512);
    ASSERT_TRUE(r.accepted);
    struct tm t = {};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 31;
    t.tm_hour = 12;
    t.tm_min = 34;
    t.tm_sec = 56;
    t.tm_isdst = -1;
    EXPECT_EQ(r.time, static_cast<int32_t>(mktime(&t)));
}

TEST(Txt, FilesInProgress) {
    const RecognizerIndex index({&file_hint_txt, &file_hint_fasttxt});
    const std::string page = prose + "<html><body>another page</body></html>\n";
    const std::string plain = prose + prose;
    const std::string mail = "123\nReturn-Path: <a@b.example>\n\n" + prose;
    file_recovery_t html = index.in_progress(&file_hint_txt);
    std::strcpy(html.filename, ".0/f0000001.html");
    file_recovery_t text_file = index.in_progress(&file_hint_txt);
    std::strcpy(text_file.filename, ".0/f0000001.txt");
    file_recovery_t mbox = index.in_progress(&file_hint_fasttxt);
    mbox.extension = "mbox";
    file_recovery_t fresh = idle_record();
    // Inside a web page a new page may start, and nothing else.
    EXPECT_EQ(index.header(page, 0, fresh, &html), &file_hint_txt);
    EXPECT_STREQ(fresh.extension, "html");
    fresh = idle_record();
    EXPECT_EQ(index.header(plain, 0, fresh, &html), nullptr);
    EXPECT_EQ(index.header(page, 0, fresh, &text_file), nullptr);
    // The tag in any case, among the first 511 characters of the converted text: 300
    // two-byte letters put it past the 511th byte, yet it is the 330th character.
    std::string accented = "Caf\xC3\xA9 au lait\n";
    for (int k = 0; k < 300; k++)
        accented += "\xC3\xA9";
    const std::vector<std::pair<std::string, bool>> starts = {
        {prose + "<HTML><BODY>another page</BODY></HTML>\n", true},
        {accented + "\n<html><body>another page</body></html>\n", true},
        {prose + prose + prose + prose + "<html><body>too far</body></html>\n", false},
        {prose + "<ht\xC3\xA9ml>\n", false},
    };
    ASSERT_GT(prose.size() * 4, 511u);
    for (const auto &[text, starts_page] : starts) {
        fresh = idle_record();
        EXPECT_EQ(index.header(text, 0, fresh, &html), starts_page ? &file_hint_txt : nullptr) << text;
    }
    // A saved message is not split out of a mailbox.
    EXPECT_EQ(index.header(mail, 0, fresh, &mbox), nullptr);
    EXPECT_EQ(index.header(mail, 0, fresh), &file_hint_txt);
    EXPECT_STREQ(fresh.extension, "emlx");
    EXPECT_EQ(fresh.calculated_file_size, 127u);
    // Nor a web page.
    fresh = idle_record();
    EXPECT_EQ(index.header("<!DOCTYPE html>\n<html></html>\n", 0, fresh, &mbox), nullptr);
}

TEST(Txt, MeasuresOfUtf8Text) {
    struct Row {
        const char *name;
        std::string in;
        unsigned int utf_size;   // UTFsize over the whole input
        std::string lower;       // UTF2Lat's output
        int used;                // UTF2Lat's result
    };
    const std::vector<Row> rows = {
        {"ascii", "Hello World", 11, "hello world", 11},
        {"e acute", "caf\xC3\xA9!", 6, "caf\xE9!", 6},
        {"o acute", "\xC3\xB3", 2, "\xA2", 2},
        {"no-break space", "a\xC2\xA0" "b", 4, "a b", 4},
        {"cjk", "ab\xE4\xB8\xAD\xE6\x96\x87", 8, "ab", 2},
        {"right quote", "it\xE2\x80\x99s", 6, "it's", 6},
        {"left quote", "a\xE2\x80\x98" "b", 5, "a", 1},
        {"euro and oe", "\xE2\x82\xAC\xC5\x93", 5, "\x80\x9C", 5},
        {"zero ends", std::string("ab\0cd", 5), 2, "ab", 2},
        {"control ends", "ab\x01" "cd", 2, "ab", 2},
        {"lead without continuation", "\xE2" "ab", 3, "\xE2" "ab", 3},
        {"two-byte lead cut by the end", "ab\xC3", 3, "ab", 2},
        {"three-byte lead cut by the end", "ab\xE2\x82", 4, "ab\xE2\x82", 4},
        {"empty", "", 0, "", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<unsigned char> in = exact(r.in);
        const unsigned char *p = in.empty() ? nullptr : in.data();
        const unsigned char none = 0;
        EXPECT_EQ(UTFsize(p != nullptr ? p : &none, static_cast<unsigned int>(in.size())), r.utf_size);
        std::vector<unsigned char> out(in.size() + 1, 0xAA);
        EXPECT_EQ(UTF2Lat(out.data(), p != nullptr ? p : &none, static_cast<int>(in.size())), r.used);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data())), r.lower);
    }
}

TEST(Txt, HostileBytesStayInsideTheirBuffer) {
    // A block window whose last byte starts a multi-byte sequence.
    for (unsigned char lead : {0xC3, 0xE4, 0xE2}) {
        std::vector<unsigned char> window(1024, 'a');
        window[1023] = lead;
        file_recovery_t fr = idle_record();
        EXPECT_EQ(data_check_txt(window.data(), 1024, &fr), DC_CONTINUE);
        EXPECT_EQ(data_check_html(window.data(), 1024, &fr), DC_CONTINUE);
        fr.data_check = &data_check_xml_utf8;
        EXPECT_EQ(data_check_xml_utf8(window.data(), 1024, &fr), DC_CONTINUE);
    }
    // The content analysis over a buffer that ends inside a sequence.
    const RecognizerIndex index({&file_hint_txt, &file_hint_fasttxt});
    std::vector<unsigned char> cut = exact(prose + "\xE2\x80");
    file_recovery_t fresh = idle_record();
    EXPECT_NE(header_check_txt(cut.data(), static_cast<unsigned int>(cut.size()), 0, nullptr, &fresh), 0);
    // The conversion buffer grows with the bytes analysed: a short text first, then a long one.
    file_txt_reset();
    std::vector<unsigned char> small = exact(prose.substr(0, 120));
    EXPECT_NE(header_check_txt(small.data(), static_cast<unsigned int>(small.size()), 0, nullptr, &fresh), 0);
    std::string long_text;
    while (long_text.size() < 4096)
        long_text += prose;
    std::vector<unsigned char> large = exact(long_text);
    EXPECT_NE(header_check_txt(large.data(), static_cast<unsigned int>(large.size()), 0, nullptr, &fresh), 0);
    std::vector<unsigned char> digits = exact("1234567");
    EXPECT_EQ(header_check_txt(digits.data(), static_cast<unsigned int>(digits.size()), 0, nullptr, &fresh), 0);
    // A calendar whose start date is cut by the end of the bytes.
    const header_check_t ics = check_for(index, "BEGIN:VCALENDAR");
    ASSERT_NE(ics, nullptr);
    for (const char *tail : {"DTSTART:2024013", "DTSTART:20240131T12345", "DTSTART:"}) {
        SCOPED_TRACE(tail);
        std::vector<unsigned char> cal = exact(std::string("BEGIN:VCALENDAR\n") + tail);
        fresh = idle_record();
        EXPECT_NE(ics(cal.data(), static_cast<unsigned int>(cal.size()), 0, nullptr, &fresh), 0);
        EXPECT_EQ(fresh.time, 0);
    }
    // Mail and module starts shorter than the bytes they look at.
    for (const char *start : {"From a", "package x", "<?xml version=\"1\"><html", "solid facet normal"}) {
        SCOPED_TRACE(start);
        const std::string s(start);
        std::vector<unsigned char> b = exact(s);
        for (const file_check_t *fc : index.signatures())
            if (fc->length <= b.size() && std::memcmp(fc->value, b.data(), fc->length) == 0) {
                fresh = idle_record();
                fc->header_check(b.data(), static_cast<unsigned int>(b.size()), 0, nullptr, &fresh);
            }
    }
}

TEST(Txt, TitleNamesTheFile) {
    // The renames read the found file at its recorded name: give it one.
    char dir[] = "/tmp/txt-rename-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/f0000001.html";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("<html><head><TITLE>My ../Page</TITLE></head><body></body></html>\n", f);
    fclose(f);
    file_recovery_t fr = idle_record();
    std::snprintf(fr.filename, sizeof(fr.filename), "%s", path.c_str());
    file_rename_html(&fr);
    EXPECT_EQ(std::string(fr.filename), std::string(dir) + "/f0000001_My_.._Page.html");
    f = fopen(path.c_str(), "wb");
    fputs("<?xml version=\"1.0\"?><office:document><office:meta><dc:title>Budget</dc:title>", f);
    fclose(f);
    std::snprintf(fr.filename, sizeof(fr.filename), "%s", path.c_str());
    file_rename_fods(&fr);
    EXPECT_EQ(std::string(fr.filename), std::string(dir) + "/f0000001_Budget.html");
    unlink(path.c_str());
    rmdir(dir);
}

} // namespace

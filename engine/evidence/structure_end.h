// structure_end.h - where a file's own structure says the file ends, for the kinds whose
// structure places it, so that a deleted file whose first cluster holds a smaller file of
// its kind is told from its own start.
//
// A camera that writes raws of one kind over the raws of an erased card, or any file of a
// kind without a whole-file check written over a larger one of its kind, leaves a deleted
// entry whose first cluster begins as its kind does and whose read holds the smaller file
// followed by the old file's tail. The old file's start check passes; only the smaller
// file's own structure, which ends before the entry's size, tells.
//
// The kinds, how each places its end, and the bytes past that end that its ordinary files
// still carry (the slack, past which the file is another's):
// - TIFF and the raws built on it (tif, tiff, cr2, nef, nrw, dng, arw, srf, sr2, pef, erf,
//   3fr, mef, mos, kdc, dcr, srw, iiq, fff): the furthest byte of its image file directories
//   (IFD0 and the ones chained from it, SubIFDs, Exif, GPS, Interoperability and the private
//   directory of Sony's raws), their values stored apart, strips, tiles, the thumbnail and
//   the maker note as its count gives it. Slack 64 KiB.
// - RIFF (wav, avi, webp, ani, rmi): the RIFF chunk's size, and each RIFF chunk that
//   follows it (the AVIX chunks of a large AVI). Slack 64 KiB (tags some writers append).
// - MP4, MOV and their kin (mp4, m4a, m4v, m4b, mov, 3gp, 3g2, heic, heif, avif): the top-
//   level boxes in a row; a box whose size is 0 runs to the file's end. Slack 64 KiB.
// - BMP: its header's file size and the pixels' end (and a V5 header's profile). Slack 4 KiB.
// - ELF (so, o, ko, elf, axf): its program and section headers and the sections' bytes.
//   Slack 4 KiB.
// - SQLite (sqlite, sqlite3, db, db3): the header's page count, where the header says it is
//   valid. Slack one page.
// - GIF: its blocks walked to the trailer. Slack 4 KiB.
// - Ogg (ogg, oga, ogv, opus, spx): its pages in a row up to the last one, which ends its
//   streams. Slack 4 KiB.
// - PE (exe, dll, sys, ocx, efi, scr, cpl, drv): its headers, section table and sections'
//   raw bytes, COFF symbols and strings, and the certificate table. Slack 4 KiB. An overlay
//   that begins as an archive installers append (ZIP, 7-Zip, RAR, cabinet, NSIS, Inno
//   Setup) leaves the end unknown.
// - FLAC: its metadata blocks, then its frames one after another (each ending where its
//   CRC-16 holds and the next frame's header follows) to the one whose samples complete
//   the total its STREAMINFO announces. Slack 4 KiB.
// A file of any other kind, or whose bytes do not begin as the name's kind does, or whose
// structure cannot be followed, is judged by nothing here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The file's bytes, read from offset into buffer: the bytes read (fewer only at the end).
struct structure_reader {
    void *context;
    size_t (*read)(void *context, uint64_t offset, unsigned char *buffer, size_t length);
};

// What the structure of a file named name (size bytes, read through reader) says of its end.
struct structure_end {
    bool known = false; // the name's kind places its end, and its bytes were followed
    uint64_t end = 0;   // the end it places
    uint64_t slack = 0; // the kind's bytes past the end that its own files carry
    const char *kind = nullptr; // what places it ("TIFF directories")
};
// Whether name's extension names a kind whose structure places its end.
bool structure_kind_known(const char *name);
structure_end structure_end_of(const char *name, const structure_reader &reader, uint64_t size);

// Whether the structure of the file named name ends before size by more than its kind's
// slack; *why then says where ("its TIFF directories end at N bytes").
bool structure_ends_before(const char *name, const structure_reader &reader, uint64_t size,
                           std::string *why);

// own_clock.h - the times a file keeps of itself, against its entry's time, and what a
// deleted file's written bytes say against their being the entry's own.
//
// A file whose own clock says it was made after its entry was last written cannot be that
// entry's file: its bytes are a later file's, written over the deleted one's clusters.
// Times never count a file as written; they only refute. The times read:
// - a TIFF-based file's DateTime, and its Exif DateTimeOriginal and DateTimeDigitized;
//   a JPEG's, from its Exif block (the first APP1 segment that holds one);
// - an MP4 or MOV file's creation and modification times (its movie header);
// - a ZIP's members' times, as its central directory gives them (the formats built on it
//   too: Office and OpenDocument files, Java archives, EPUB);
// - a PDF's ModDate and CreationDate in its document information, as its bytes hold them
//   uncompressed.
// Exif, ZIP and PDF times without a zone are taken as UTC, as the FAT entries' own times
// are local; the day that the refutation allows covers any zone.
#pragma once

#include <cstdint>
#include <string>

#include "evidence/structure_end.h"
#include "core/not_whole.h"

// A time that nothing gave.
const int64_t OWN_TIME_NONE = INT64_MIN;
// How far a file's own time may pass its entry's (zones, clocks set a little off).
const int64_t OWN_TIME_SLACK = 86400;

// The latest time that the file named name (size bytes, read through reader) gives of its
// making, in seconds since 1970; OWN_TIME_NONE when its kind keeps none or it holds none.
int64_t own_time_of(const char *name, const structure_reader &reader, uint64_t size);

// Whether files named name keep a time of their own that own_time_of reads.
bool own_clock_known(const char *name);

// file_kind.h - what the carving list of formats says of a file by its name: which
// recognisers' files carry the name's extension, the strongest check those files can pass,
// and whether a file's first bytes begin as they always do.
//
// The formats, their signatures and their header checks are the recognisers' own: a private
// signature index of every recogniser (but the user's signature file and the text
// recognisers) is built once, on the first ask, beside the search's, which it never touches,
// so that a carving search or a candidate check may hold theirs meanwhile. An extension
// names the recognisers whose record gives it, whose checks give it to the files they find,
// and a few that users meet without any recogniser giving it (".thm" camera thumbnails are
// JPEG pictures, ".ott" a document template in a ZIP, ".sdv" an OLE2 compound file).
//
// A format gives:
// - EVIDENCE_WHOLE when the candidate check (candidate_check.h) reads its files whole:
//   JPEG, PNG, PDF, and ZIP with every format built on it;
// - EVIDENCE_START when every file of the extension begins with one of its recognisers'
//   fixed signatures, within the first START_SIGNATURE_BYTES: not a format found by a
//   signature of a single byte, one whose ordinary files may begin otherwise (MP3 after
//   leading junk or without a tag, MPEG and other streams cut anywhere, later versions that
//   the signatures miss), nor an extension that unrelated programs use for their own files;
// - EVIDENCE_TEXT for the text kinds;
// - EVIDENCE_NONE otherwise, and for every name of an AppleDouble file ("._" and the name of
//   the file whose attributes it holds).
// Of an extension that several recognisers give, the weakest: none as soon as one of them
// gives none, or a text kind that a binary format also uses.
//
// Both functions may be called from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "evidence/start_signature.h"

// The strongest check that the files of name's format can pass.
file_evidence file_kind_evidence(const char *name);

// What head (the first length bytes of the file) shows of name's format, as its recognisers'
// header checks judge it at offset 0 (with zeros after head, as far as the checks read):
// - START_PRESENT when one of the recognisers of name's extension accepts it;
// - START_ABSENT when none of their signatures lies in head, all of them lying within
//   length bytes (another file's bytes);
// - START_NO_SIGNATURE when the name's evidence is below EVIDENCE_START, length is below
//   START_SIGNATURE_MIN, a signature reaches past head, or a signature lies in head but its
//   check refuses the file (which may be one of the format's own that the check is strict
//   about: only a start that none of the signatures shows says the bytes are another's).
// A name whose formats' files may begin otherwise (evidence below EVIDENCE_START, not an
// extension that unrelated programs use) gives START_PRESENT when a check of one of them
// accepts a signature of at least 4 bytes there, START_NO_SIGNATURE otherwise: their
// absence says nothing.
// A start that a check accepts is still another file's (START_ABSENT, when no check of the
// name's formats accepts it otherwise nor leaves it undecided) when it places the file's
// bytes past size, the file's own size:
// - the check announces a size that the file has exactly or at least (its file check cuts
//   to it or refuses a shorter file), and that size exceeds size by more than
//   START_SIZE_SLACK; a size that is the format's largest stands for none;
// - a TIFF-based start (its file check walks the directories): a directory, or a strip's
//   or tile's bytes, that the directories within head place at or past size (the end of a
//   strip or tile: more than START_SIZE_SLACK past it). See tiff_head_extent.
// size START_SIZE_UNKNOWN refutes nothing.
start_mark file_kind_start(const char *name, const unsigned char *head, const size_t length,
                           const uint64_t size = START_SIZE_UNKNOWN);

// What head shows of a file whose name tells no kind: START_PRESENT when a signature of a
// format with a fixed start (EVIDENCE_START or EVIDENCE_WHOLE) lies there and its check
// accepts it, at a size that fits (as for file_kind_start), *evidence set to the strongest
// such format's evidence; otherwise START_NO_SIGNATURE and EVIDENCE_NONE.
start_mark file_kind_shown(const unsigned char *head, const size_t length, const uint64_t size,
                           file_evidence *evidence);

// Bytes that a start may announce past the file's size and still be its own: writers that
// count a padding byte they never wrote, or the size field itself.
const uint64_t START_SIZE_SLACK = 16;

// What the image file directories of a TIFF-based file within head (length bytes of its
// start) say of its size: the file must be longer than every offset in *inside (a
// directory's, a strip's or tile's first byte) and at least *end long (a strip's or tile's
// last byte, a list of values). Directories walked: IFD0, the SubIFDs and Exif IFD it
// points at, and the IFDs chained from them, as far as they lie within head (a bounded
// number). Both 0 when head is not a TIFF header (either byte order).
void tiff_head_extent(const unsigned char *head, const size_t length, uint64_t *inside, uint64_t *end);

// Installs them as the source of start_signature.h.
void file_kind_install(void);

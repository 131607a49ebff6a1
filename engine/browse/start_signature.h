// start_signature.h - the fixed bytes that a file of some formats always begins with.
//
// When two deleted entries claim one cluster, only what the cluster holds tells which file
// wrote it last. A format whose every file begins with fixed magic bytes at a fixed place
// (JPEG, PNG, PDF, ZIP and the formats built on it, ...) tells it from the file's first
// bytes: they either are that format's start or they are another file's bytes. Text
// formats have no such start (any text cluster reads as a text), so they never decide.
// The format is the one the file's name gives (its extension, in any case).
#pragma once

#include <cstddef>

enum start_mark {
    START_NO_SIGNATURE, // the name gives no format with a fixed start, or too few bytes
    START_PRESENT,      // head begins as the name's format always begins
    START_ABSENT        // the name's format always begins otherwise: another file's bytes
};

// The bytes the start check needs at most (a head of this many decides whenever the
// format has a fixed start).
const size_t START_SIGNATURE_BYTES = 16;

// True when name's extension is a format with a fixed start.
bool start_signature_known(const char *name);

// What head (the first length bytes of the file's first cluster) shows of name's format.
// A head shorter than the format's signature gives START_NO_SIGNATURE.
start_mark start_signature_of(const char *name, const unsigned char *head, const size_t length);

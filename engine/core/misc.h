// misc.h - version texts for the carving report.
#pragma once

#include "winapi.h"

// The Windows version, in a buffer shared by every call (100 characters).
const char *get_os(void);
// The text get_os makes from a version record; extended says whether the record's
// service-pack and product fields were filled.
const char *get_os_from_version(const OSVERSIONINFOEXA *version, const int extended);
// The compiler and C library the engine was built with, e.g. "GCC 12.2, GNU C Library 2.36".
const char *get_compiler(void);

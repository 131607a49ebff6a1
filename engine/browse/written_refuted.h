// written_refuted.h - what a deleted file's written bytes say against their being the
// entry's own: where their structure ends, and their own clock.
#pragma once

#include <cstdint>
#include <string>

#include "core/not_whole.h"

// What the file written at local (a path fopen_local gave under root, both in code page
// 936; read back as fopen_local wrote it, never through a link), of a deleted entry named
// name of size bytes last written at entry_written (seconds since 1970; 0: unknown), says against
// its being that entry's: its structure ends before its size (NOT_WHOLE_ENDS_BEFORE) or
// its own time is after the entry's by more than OWN_TIME_SLACK (NOT_WHOLE_MADE_AFTER).
// *why then says what tells. False when nothing does, or the file cannot be opened.
bool written_file_refuted(const char *name, const char *root, const char *local, uint64_t size,
                          int64_t entry_written, not_whole_reason *reason, std::string *why);

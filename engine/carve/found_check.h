// found_check.h - whether a found file that a carving recovery wrote is one whole file of
// its format, as the format's whole-file check tells.
//
// A copy of a found file takes the bytes the search gave it. When the file's first part is
// followed on the disk by a fragment of something else (a photo on a card that was
// formatted and written again), the copy is written whole and still is no whole file of
// its kind. For the formats whose check reads the whole file (JPEG, PNG, the ZIP family
// and PDF: candidate_check.h) the written file is read back, once, and judged; the
// recovery names a file the check refuses in its "Not written whole" line
// (NOT_WHOLE_NOT_ITS_KIND, core/not_whole.h), leaves it as it was written and still counts
// it as written.
#pragma once

#include <cstdint>
#include <string>

// True when the found file of size bytes just written at path (code page 936, as the file
// functions take it) begins as a JPEG, PNG, ZIP or PDF file does and its format's
// whole-file check refuses it; why then receives what the check says of it, or is left
// empty. False for a file of another format, for one the check accepts, for one that
// cannot be read back, and when a stop request of the session cut the check short.
bool found_file_refused(const char *path, const uint64_t size, std::string *why);

// While one lives, the checks share one build of the recognisers' index: a recovery of many
// found files makes it once for the whole run.
class found_check_run {
public:
    found_check_run();
    ~found_check_run();
    found_check_run(const found_check_run &) = delete;
    found_check_run &operator=(const found_check_run &) = delete;
};

// found_check.h - whether the found files that a carving recovery wrote are each one whole
// file of their format, as the format's whole-file check tells.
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
#include <memory>
#include <string>
#include <vector>

// A found file the check refuses: its path as given, its size and what the check says of
// it (empty when it says nothing).
struct found_refusal {
    std::string path;
    uint64_t size;
    std::string why;
};

// The checks of one recovery. The files are judged in runs, so that the recognisers' index
// is built once and the decodes of the pictures of a run share the machine's cores while
// the next files of the run are read.
class found_check_run {
public:
    found_check_run();
    ~found_check_run();
    found_check_run(const found_check_run &) = delete;
    found_check_run &operator=(const found_check_run &) = delete;

    // Takes the found file of size bytes just written at path (code page 936, as the file
    // functions take it). Only a file that begins as a JPEG, PNG, ZIP or PDF file does is
    // judged; once enough are waiting they are judged, and those the check refuses are
    // returned, in the order they were given.
    std::vector<found_refusal> add(const std::string &path, const uint64_t size);
    // Judges the files still waiting; returns those the check refuses.
    std::vector<found_refusal> finish();

private:
    struct waiting;
    bool checking_; // the recognisers' index was free for this run
    std::vector<std::unique_ptr<waiting>> files_;
    uint64_t bytes_ = 0; // the sizes of the files waiting
};

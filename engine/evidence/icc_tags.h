// icc_tags.h - the walk of an ICC profile: its header, its tag table and each tag's data read
// by its tag type, so that a whole-file check can tell which of the profile's bytes it has
// read as a profile's and which it has only accounted for.
//
// Each tag's data begins with its type's signature (four letters, digits or spaces) and four
// zero bytes. The types whose layout the walk knows are read to the byte: their counts must
// give the tag's size exactly (up to three zero bytes after, to the next 4-byte boundary) and
// their values must be what the type allows (a tone curve's values run one way, a date is a
// date). Such a tag's bytes are verified, but for the parts that any bytes would pass (text,
// the values of a colour table or a matrix), which are accounted for as they stand. A tag of
// a known type whose layout does not hold is taken as it stands whole: writers differ, and a
// file is never refused for it. A type the walk does not know: its 8-byte head verified, the
// rest as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace carve_check {

// [from, to) in the profile. verified: read as its structure requires; otherwise accounted
// for but taken as it stands.
struct icc_span {
    uint64_t from, to;
    bool verified;
};

// Walks an ICC profile of n bytes: its header, its tag table and each tag's data by its type.
// False with why (a phrase that completes "counted as failed: ...") when the bytes are no
// profile a writer makes: no header of the profile's size, a tag table or a tag past the
// profile, a tag whose data has no type signature. Else spans holds every range the walk
// accounts for, in the order walked: the header and the tag table (verified), then each
// distinct (offset, size) of the tag table once (tags may share their data), as verified and
// unverified pieces. Spans of different tags may overlap, and a byte that one of them leaves
// unverified is unverified. Bytes in no span are read by none (the caller counts them as
// unverified too). No byte past n is read.
bool icc_profile_walk(const unsigned char *icc, size_t n, std::vector<icc_span> &spans, std::string &why);

} // namespace carve_check

// xml_syntax.h - whether text is a well-formed XML document, as an XMP packet must be, and
// which of its bytes are its markup (read in their syntax) and which its own text.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace carve_check {

// Whether the n bytes at text (UTF-8) are one well-formed XML document: processing
// instructions (the packet's header and trailer among them), comments and white space
// around exactly one root element; every element closed in order, its name and its
// attributes' names of XML's name characters, each attribute named once with a quoted
// value; no '<' in character data or in a value; every '&' an entity reference (one of
// the five predefined, or a character reference that names a character XML allows); CDATA
// sections closed. A document type declaration is refused (XMP has none), and so is
// nesting deeper than a few hundred elements.
// text_spans (may be NULL), where it is well-formed: the spans [from, to) that are text of
// the document's own rather than its markup (character data other than white space, the
// attributes' values, comments, the processing instructions' contents), in order. The
// syntax tells nothing of them: any text would do there.
bool xml_well_formed(const unsigned char *text, size_t n,
                     std::vector<std::pair<size_t, size_t>> *text_spans = nullptr);

} // namespace carve_check

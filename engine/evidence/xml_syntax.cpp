// xml_syntax.cpp - the well-formedness of an XML document, read once from its start.
#include "evidence/xml_syntax.h"

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace carve_check {

namespace {

// Checks in one forward pass that a buffer is a single well-formed XML element with optional
// comments and instructions around it, and collects the byte ranges that hold its text. The
// parsing methods share one position, which moves only forward; each takes over where its caller
// left it and returns false at the first violation, which ends the whole read. Nesting is kept on
// an explicit stack of open tag names, not by recursion. Names and ranges are offsets into the
// caller's buffer, so nothing is copied. The ranges are handed out only when the entire document
// passes.
const size_t DEPTH_MAX = 512;
// Each new attribute is compared with all earlier ones of its element, so the cost grows with the
// square of their number; the cap bounds it at about 8.4 million comparisons.
const size_t ATTRIBUTES_MAX = 4096; // of one element

// Borrows the buffer and the list of spans, so both must outlive it. An object reads one document,
// since the position and the error flag are not reset.
class xml_reader {
public:
    xml_reader(const unsigned char *text, const size_t n, std::vector<std::pair<size_t, size_t>> *spans)
        : t_(text), n_(n), spans_(spans) {}

    bool document() {
        misc();
        // The root must be "<" and a name character. Anything else after the prolog, a document
        // type declaration included, is refused here.
        if (!at('<') || p_ + 1 >= n_ || !name_start(t_[p_ + 1]))
            return false;
        if (!element())
            return false;
        misc();
        // Both tests are needed: misc() returns nothing, so a broken comment or instruction shows
        // in ok_, and other content after the root shows as p_ short of n_.
        return p_ == n_ && ok_;
    }

private:
    const unsigned char *t_;
    size_t n_;
    size_t p_ = 0;
    bool ok_ = true;
    std::vector<std::pair<size_t, size_t>> *spans_;

    // Records [from, to), skipping empty ranges. Ranges arrive in ascending order because p_ never
    // goes back, so comparing with the last one is enough to keep the list free of overlaps.
    void text_span(const size_t from, const size_t to) {
        if (spans_ == nullptr || from >= to)
            return;
        if (!spans_->empty() && spans_->back().second >= from)
            spans_->back().second = to;
        else
            spans_->push_back({from, to});
    }

    bool at(const char c) const { return p_ < n_ && t_[p_] == (unsigned char)c; }
    // p_ never exceeds n_, so the subtraction cannot wrap, and near the end a marker that does not
    // fit simply fails to match.
    bool starts(const char *s) const {
        const size_t k = strlen(s);
        return n_ - p_ >= k && memcmp(t_ + p_, s, k) == 0;
    }
    static bool space(const unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // Bytes from U+0080 on stand for the name characters of other scripts.
    static bool name_start(const unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    }
    static bool name_char(const unsigned char c) {
        return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    // A byte that XML text may hold (the controls but tab and line ends are not XML's).
    static bool text_byte(const unsigned char c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; }

    void spaces() {
        while (p_ < n_ && space(t_[p_]))
            p_++;
    }
    // A name at p_; its extent, or (0, 0) when none begins there.
    std::pair<size_t, size_t> name() {
        if (p_ >= n_ || !name_start(t_[p_]))
            return {0, 0};
        const size_t from = p_;
        while (p_ < n_ && name_char(t_[p_]))
            p_++;
        return {from, p_ - from};
    }
    // Up to and past the first occurrence of end; false when there is none or a byte on
    // the way is not XML's.
    bool past(const char *end) {
        // On success p_ stands after the marker, which is why callers subtract its length to get
        // the end of the content.
        const size_t k = strlen(end);
        for (; p_ < n_; p_++) {
            if (n_ - p_ >= k && memcmp(t_ + p_, end, k) == 0) {
                p_ += k;
                return true;
            }
            if (!text_byte(t_[p_]))
                return false;
        }
        return false;
    }
    // Comments, processing instructions and white space, outside the root element.
    void misc() {
        for (;;) {
            spaces();
            if (starts("<!--")) {
                p_ += 4;
                if (!comment_body())
                    return fail();
            } else if (starts("<?")) {
                if (!instruction())
                    return fail();
            } else {
                return;
            }
        }
    }
    void fail() { ok_ = false; }
    bool comment_body() {
        const size_t from = p_;
        for (; p_ < n_; p_++) {
            // Two hyphens may appear in a comment only as part of its closing "-->", so "a--b" and
            // a comment ending in "--->" are both refused.
            if (starts("--")) {
                text_span(from, p_);
                return n_ - p_ >= 3 && t_[p_ + 2] == '>' ? (p_ += 3, true) : false;
            }
            if (!text_byte(t_[p_]))
                return false;
        }
        return false;
    }
    bool instruction() {
        p_ += 2;
        const auto target = name();
        if (target.second == 0)
            return false;
        const size_t from = p_;
        if (!past("?>"))
            return false;
        text_span(from, p_ - 2);
        return true;
    }
    // An entity or character reference after '&'.
    bool reference() {
        // Entered with p_ at '&'; on success p_ stands after the ';'.
        p_++;
        if (at('#')) {
            p_++;
            const bool hex = at('x');
            if (hex)
                p_++;
            uint32_t v = 0;
            size_t digits = 0;
            for (; p_ < n_ && t_[p_] != ';'; p_++, digits++) {
                const unsigned char c = t_[p_];
                int d;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else
                    return false;
                // At most eight digits, so v cannot overflow: eight hexadecimal digits just fill
                // 32 bits, and eight decimal ones stay below 100 million.
                if (digits >= 8)
                    return false;
                // For "&#x41;" v goes from 0 to 4 and then to 4 * 16 + 1 = 65, the letter A.
                v = v * (hex ? 16 : 10) + (uint32_t)d;
            }
            if (!at(';') || digits == 0)
                return false;
            p_++;
            // A reference must name a character that XML allows: zero and other controls, the
            // surrogates D800 to DFFF, and FFFE and FFFF are refused.
            return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
                   (v >= 0x10000 && v <= 0x10FFFF);
        }
        // With document type declarations refused, no document can define entities of its own, so
        // these five are the full set.
        static const char *const predefined[] = {"lt;", "gt;", "amp;", "apos;", "quot;"};
        for (const char *e : predefined)
            if (starts(e)) {
                p_ += strlen(e);
                return true;
            }
        return false;
    }
    // An attribute's quoted value.
    bool value() {
        if (!at('"') && !at('\''))
            return false;
        const unsigned char quote = t_[p_++];
        const size_t from = p_;
        while (p_ < n_ && t_[p_] != quote) {
            const unsigned char c = t_[p_];
            if (c == '<' || !text_byte(c))
                return false;
            if (c == '&') {
                if (!reference())
                    return false;
                // reference() has already moved past the ';', so the step below must be skipped or
                // it would swallow the next byte unchecked.
                continue;
            }
            p_++;
        }
        if (p_ >= n_)
            return false;
        text_span(from, p_);
        p_++;
        return true;
    }
    // Compares names byte for byte, so case matters and a prefix is part of the name. Serves both
    // repeated attributes and closing tags.
    bool same(const std::pair<size_t, size_t> &a, const std::pair<size_t, size_t> &b) const {
        return a.second == b.second && memcmp(t_ + a.first, t_ + b.first, a.second) == 0;
    }
    // A start tag after '<'; *empty set for one that closes itself.
    bool start_tag(std::pair<size_t, size_t> *tag, bool *empty) {
        *tag = name();
        if (tag->second == 0)
            return false;
        std::vector<std::pair<size_t, size_t>> seen;
        for (;;) {
            // Remembers the place before the white space, so that an attribute glued to the
            // previous value, as in a="1"b="2", can be told and refused.
            const size_t before = p_;
            spaces();
            if (at('>')) {
                p_++;
                *empty = false;
                return true;
            }
            if (starts("/>")) {
                p_ += 2;
                *empty = true;
                return true;
            }
            if (p_ == before) // an attribute must follow white space
                return false;
            const auto attribute = name();
            if (attribute.second == 0 || seen.size() >= ATTRIBUTES_MAX)
                return false;
            for (const auto &s : seen)
                if (same(s, attribute))
                    return false;
            seen.push_back(attribute);
            spaces();
            if (!at('='))
                return false;
            p_++;
            spaces();
            if (!value())
                return false;
        }
    }
    // The root element and everything inside it, with p_ at its '<'.
    bool element() {
        // Names of the elements still open, innermost last. A closing tag must match the last one,
        // and the loop ends when the root is taken off.
        std::vector<std::pair<size_t, size_t>> open;
        p_++;
        std::pair<size_t, size_t> tag;
        bool empty;
        if (!start_tag(&tag, &empty))
            return false;
        if (empty)
            return true;
        open.push_back(tag);
        // The run of character data being read: where it began, and whether it holds more
        // than white space (then it is the document's own text, white space within it too).
        size_t run = SIZE_MAX;
        bool inked = false;
        while (!open.empty()) {
            if (p_ >= n_)
                return false;
            const unsigned char c = t_[p_];
            // A run starts at the first byte that is not '<', a '&' included, and has to be set
            // before reference() moves p_, or the span would lose the reference.
            if (c != '<' && run == SIZE_MAX)
                run = p_;
            // Markup ends the run. A run of white space alone, such as the indentation between
            // tags, is dropped; in " a b " the outer blanks are kept with the letters.
            if (c == '<' && run != SIZE_MAX) {
                if (inked)
                    text_span(run, p_);
                run = SIZE_MAX;
                inked = false;
            }
            if (c == '&') {
                // A reference counts as text whatever character it gives, even a space.
                inked = true;
                if (!reference())
                    return false;
            } else if (c != '<') {
                // The sequence "]]>" may not stand in plain character data, so a '>' is checked
                // against the two bytes before it.
                if (!text_byte(c) || (c == '>' && p_ >= 2 && t_[p_ - 1] == ']' && t_[p_ - 2] == ']'))
                    return false;
                inked = inked || !space(c);
                p_++;
            } else if (starts("</")) {
                p_ += 2;
                const auto end = name();
                spaces();
                if (end.second == 0 || !at('>') || !same(end, open.back()))
                    return false;
                p_++;
                open.pop_back();
            } else if (starts("<!--")) {
                p_ += 4;
                if (!comment_body())
                    return false;
            } else if (starts("<![CDATA[")) {
                p_ += 9;
                const size_t from = p_;
                if (!past("]]>"))
                    return false;
                text_span(from, p_ - 3);
            } else if (starts("<?")) {
                if (!instruction())
                    return false;
            } else {
                p_++;
                if (!start_tag(&tag, &empty))
                    return false;
                // An element that closes itself is never opened, so it does not count towards the
                // depth. The root takes one of the 512 levels.
                if (!empty) {
                    if (open.size() >= DEPTH_MAX)
                        return false;
                    open.push_back(tag);
                }
            }
        }
        return true;
    }
};

} // namespace

bool xml_well_formed(const unsigned char *text, const size_t n, std::vector<std::pair<size_t, size_t>> *text_spans) {
    // Cleared at the start, so ranges from an earlier call never mix with these, even when text is
    // null.
    if (text_spans != nullptr)
        text_spans->clear();
    if (text == nullptr)
        return false;
    xml_reader r(text, n, text_spans);
    const bool well = r.document();
    // Ranges are gathered while reading, so a document that breaks halfway has already left some;
    // they are dropped to give the caller none on failure.
    if (!well && text_spans != nullptr)
        text_spans->clear();
    return well;
}

} // namespace carve_check

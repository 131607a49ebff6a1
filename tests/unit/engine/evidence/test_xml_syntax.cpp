// The well-formedness of the XML that XMP packets hold, and which bytes are the packet's own
// text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "evidence/xml_syntax.h"

namespace {

// Hands over the length beside the pointer, so the check does not rest on a terminating NUL.
// Without spans only the verdict is asked for.
bool well(const std::string &s, std::vector<std::pair<size_t, size_t>> *spans = nullptr) {
    return carve_check::xml_well_formed(reinterpret_cast<const unsigned char *>(s.data()), s.size(), spans);
}

TEST(XmlSyntax, WellFormedDocumentsAndTheFaultsThatBreakThem) {
    // Needs a byte order mark inside an attribute, both quote kinds, a '<' inside CDATA and an
    // instruction after the root to pass. The dc prefix is never declared, so the check must not
    // demand namespace declarations.
    const std::string packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"r\">"
                               "<rdf:Description rdf:about=\"\" dc:title='Pier &amp; harbour &#x263A;'/>"
                               "<!-- a note --><![CDATA[a < b]]></rdf:RDF></x:xmpmeta>\n   \n"
                               "<?xpacket end=\"w\"?>";
    std::string deep;
    // Each turn wraps the last text in one more matched pair, so 600 levels are faulty by depth
    // alone.
    for (int i = 0; i < 600; i++)
        deep = "<a>" + deep + "</a>";
    // In the last row the cut of 40 bytes takes the closing instruction, the white space, the
    // root's end tag and "RDF>", which leaves the text ending in "</rdf:".
    const struct {
        const char *name;
        std::string text;
        bool well;
    } cases[] = {
        {"a packet", packet, true},
        {"a bare document", "<a><b c=\"1\">text</b><d/></a>", true},
        {"an end tag of another element", "<a><b></a></b>", false},
        {"an element left open", "<a><b>", false},
        {"two roots", "<a/><b/>", false},
        {"text after the root", "<a/>stray", false},
        {"an attribute named twice", "<a b=\"1\" b=\"2\"/>", false},
        {"an unquoted value", "<a b=1/>", false},
        {"a '<' in a value", "<a b=\"<\"/>", false},
        {"a bare '&'", "<a>fish & chips</a>", false},
        {"an unknown entity", "<a>&nbsp;</a>", false},
        {"a reference to NUL", "<a>&#0;</a>", false},
        {"a control byte", std::string("<a>\x01</a>"), false},
        {"a comment that does not close", "<a><!-- x</a>", false},
        {"a document type", "<!DOCTYPE a><a/>", false},
        {"']]>' in character data", "<a>]]></a>", false},
        {"nesting past the bound", deep, false},
        {"the packet cut short", packet.substr(0, packet.size() - 40), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(well(c.text), c.well) << c.name;
}

TEST(XmlSyntax, TheDocumentsOwnTextIsToldFromItsMarkup) {
    const std::string doc = "<a x=\"pier\">\n  <b>the north pier, at dusk</b>\n  <c/>\n</a>";
    std::vector<std::pair<size_t, size_t>> spans;
    ASSERT_TRUE(well(doc, &spans));
    std::vector<std::string> texts;
    // A span is a start offset and the offset past its end: "pier" stands at 6 to 10, so substr
    // takes 4 bytes from 6.
    for (const auto &s : spans)
        texts.push_back(doc.substr(s.first, s.second - s.first));
    // The value and the character data, white space inside it too; not the white space
    // between elements.
    EXPECT_EQ(texts, (std::vector<std::string>{"pier", "the north pier, at dusk"}));
}

} // namespace

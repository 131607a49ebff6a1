// The fixed starts of formats: a file's first bytes are its own start or another file's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "browse/start_signature.h"

namespace {

start_mark mark(const char *name, const std::string &head) {
    return start_signature_of(name, (const unsigned char *)head.data(), head.size());
}

TEST(StartSignature, DecidesByTheNamesFormat) {
    const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01", 16);
    const std::string png("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
    const std::string mp4("\x00\x00\x00\x20" "ftypisom\x00\x00\x02\x00", 16);
    const std::string text("Dear diary, to", 14);
    const struct {
        const char *name;
        std::string head;
        start_mark want;
    } cases[] = {
        {"IMG_0001.JPG", jpeg, START_PRESENT},
        {"photo.jpeg", png, START_ABSENT},
        {"a.png", png, START_PRESENT},
        {"a.png", text, START_ABSENT},
        {"clip.MOV", mp4, START_PRESENT},
        {"clip.mp4", jpeg, START_ABSENT},
        {"report.pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", START_PRESENT},
        {"report.pdf", text, START_ABSENT},
        {"Book.docx", std::string("PK\x03\x04\x14\x00\x06\x00", 8), START_PRESENT},
        {"song.mp3", "ID3\x04\x00\x00\x00\x00", START_PRESENT},
        {"song.mp3", std::string("\xFF\xFB\x90\x64", 4), START_PRESENT},
        {"song.mp3", text, START_ABSENT},
        // Text has no fixed start: any cluster of text reads as one.
        {"diary.txt", text, START_NO_SIGNATURE},
        {"diary.txt", jpeg, START_NO_SIGNATURE},
        {"noextension", jpeg, START_NO_SIGNATURE},
        {".jpg", jpeg, START_NO_SIGNATURE},
        // Too few bytes to tell.
        {"a.png", std::string("\x89PN", 3), START_NO_SIGNATURE},
        {"clip.mp4", std::string("\x00\x00\x00", 3), START_NO_SIGNATURE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mark(c.name, c.head), c.want) << c.name << " / " << c.head.size() << " bytes";
    EXPECT_TRUE(start_signature_known("dir/SUB.Zip"));
    EXPECT_FALSE(start_signature_known("notes.TXT"));
    EXPECT_EQ(start_signature_of("a.jpg", nullptr, 0), START_NO_SIGNATURE);
}

} // namespace

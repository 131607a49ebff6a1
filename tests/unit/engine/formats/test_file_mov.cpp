// QuickTime and ISO media: crafted atom chains through the signature index (kinds by brand,
// size limits of the deciding atoms, 64-bit sizes), the top-level chain that ends the file
// (fragmented files included), the guard for atoms met inside a movie, and atoms whose
// sizes wrap.
#include <gtest/gtest.h>

#include <string>

#include "carve/file_list.h"
#include "formats/file_mov.h"
#include "media_case.h"

using namespace media_case;
using namespace recognizer_kit;

namespace {

// An atom of size bytes in all (at least its 8-byte header).
std::string atom(const char *type, uint64_t size, char fill = 'x') {
    return be32(size) + std::string(type, 4) + std::string(size > 8 ? size - 8 : 0, fill);
}

// An atom with a 64-bit size field; payload bytes follow only when given.
std::string atom64(const char *type, uint64_t size, size_t payload = 0) {
    return be32(1) + std::string(type, 4) + be32(size >> 32) + be32(size & 0xFFFFFFFF) + std::string(payload, 'y');
}

std::string ftyp(const char *brand, uint64_t size = 20) {
    std::string a = atom("ftyp", size, '\0');
    a.replace(8, 4, brand, 4);
    return a;
}

// Bytes that end any chain: an atom of an unknown type.
const std::string foreign = atom("junk", 600) + std::string(1200, '\x5A');

// One header per registered signature: an inner atom is skipped up to the moov after it.
RECOGNIZER_SIGNATURES(mov_signatures) {
    std::vector<Case> cases;
    const std::string moov = atom("moov", 100) + foreign;
    for (const char *inner : {"cmov", "cmvd", "dcom", "free", "jp2h", "mdia", "PICT", "skip", "stbl", "trak", "stsc",
                              "stsz", "udta", "stss"})
        cases.push_back({.name = std::string("mov ") + inner, .bytes = bytes(atom(inner, 16) + moov),
                         .format = &file_hint_mov, .size = 116, .signature = {4, 4}});
    cases.push_back({.name = "mov moov", .bytes = bytes(moov), .format = &file_hint_mov, .size = 100, .signature = {4, 4}});
    cases.push_back({.name = "mov mdat", .bytes = bytes(atom("mdat", 300) + moov), .format = &file_hint_mov,
                     .size = 400, .signature = {4, 4}});
    cases.push_back({.name = "mov pnot", .bytes = bytes(atom("pnot", 20) + moov), .format = &file_hint_mov,
                     .size = 120, .signature = {4, 4}});
    cases.push_back({.name = "mov wide", .bytes = bytes(atom("wide", 8) + moov), .format = &file_hint_mov,
                     .size = 108, .signature = {4, 4}});
    cases.push_back({.name = "mov ftyp", .bytes = bytes(ftyp("isom") + moov), .format = &file_hint_mov,
                     .extension = "mp4", .size = 120, .signature = {4, 4}});
    cases.push_back({.name = "mov jP", .bytes = bytes(atom("jP  ", 12) + ftyp("jp2 ") + foreign),
                     .format = &file_hint_mov, .extension = "jp2", .size = CARVED, .signature = {4, 4}});
    cases.push_back({.name = "mov/mdat mdat", .bytes = bytes(atom("mdat", 300) + moov), .format = &file_hint_mov_mdat,
                     .extension = "mov", .size = 400, .signature = {4, 4}});
    return cases;
}

TEST(MovAtoms, KindsAndEnds) {
    const std::string chain = atom("mdat", 3000) + atom("moov", 700);
    const int64_t whole = 20 + static_cast<int64_t>(chain.size()); // ftyp of 20 bytes, then the chain
    const std::string fragmented = atom("moov", 700) + atom("moof", 300) + atom("mdat", 2000) + atom("styp", 24) +
                                   atom("sidx", 52) + atom("moof", 300) + atom("mdat", 1500) + atom("mfra", 67);
    const struct {
        const char *name;
        std::string bytes;
        const char *extension; // nullptr: refused
        int64_t size;          // 0: rejected by the file check
    } cases[] = {
        {"isom: ftyp, mdat, moov, then foreign data", ftyp("isom") + chain + foreign, "mp4", whole},
        {"ftyp of 256 bytes", ftyp("isom", 256) + chain + foreign, "mp4", whole + 236},
        {"ftyp of 19 bytes", ftyp("isom", 19) + chain + foreign, nullptr, 0},
        {"ftyp of 22 bytes", ftyp("isom", 22) + chain + foreign, nullptr, 0},
        {"ftyp of 260 bytes", ftyp("isom", 260) + chain + foreign, nullptr, 0},
        {"mp42", ftyp("mp42") + chain + foreign, "mp4", whole},
        {"M4B", ftyp("M4B ") + chain + foreign, "mp4", whole},
        {"M4A gives m4p", ftyp("M4A ") + chain + foreign, "m4p", whole},
        {"3gp4", ftyp("3gp4") + chain + foreign, "3gp", whole},
        {"3g2a", ftyp("3g2a") + chain + foreign, "3g2", whole},
        {"qt with a wide atom", ftyp("qt  ") + atom("wide", 8) + chain + foreign, "mov", whole + 8},
        // Movie fragments after an empty moov, segment types and indexes between them, the
        // random-access index at the end.
        {"fragmented", ftyp("isom") + fragmented + foreign, "mp4", 20 + static_cast<int64_t>(fragmented.size())},
        // No end of its own: the file keeps everything it is given.
        {"jp2", atom("jP  ", 12) + ftyp("jp2 ") + atom("jp2h", 45) + foreign, "jp2", CARVED},
        {"unknown brand skipped up to the moov", ftyp("abcd") + chain + foreign, "mov", whole},
        {"moov of 16 MiB, cut short", be32(16777216) + "moov" + foreign, "mov", 0},
        {"moov of 16 MiB and one byte", be32(16777217) + "moov" + foreign, nullptr, 0},
        {"pnot of 20", atom("pnot", 20) + atom("PICT", 100) + chain + foreign, "mov", whole + 100},
        {"pnot of 21", atom("pnot", 21) + chain + foreign, nullptr, 0},
        {"wide of 9", atom("wide", 9) + chain + foreign, nullptr, 0},
        {"first atom of size 0", atom("free", 0) + chain + foreign, nullptr, 0},
        {"text that reads as mdat", std::string("der.mdat\" anim=\"") + foreign, nullptr, 0},
        {"atom of size 0 ends the chain", ftyp("isom") + atom("mdat", 1000) + be32(0) + "moov" + foreign, "mp4", 1020},
        {"zero type ends the chain", ftyp("isom") + atom("mdat", 900) + be32(100) + std::string(4, '\0') + foreign,
         "mp4", 920},
        {"64-bit mdat of 16 walked", ftyp("isom") + atom64("mdat", 16) + atom("moov", 100) + foreign, "mp4", 136},
        {"64-bit mdat of 15 ends the chain", ftyp("isom") + atom64("mdat", 15) + atom("moov", 100) + foreign, "mp4",
         20},
        {"64-bit free of 16 first", atom64("free", 16) + atom("moov", 100) + foreign, "mov", 116},
        {"64-bit free of 15 first", atom64("free", 15) + atom("moov", 100) + foreign, nullptr, 0},
        // A free atom whose 64-bit size brings the walk back to where it was.
        {"free atom that wraps, header", atom("free", 16) + atom64("free", 0 - uint64_t{16}) + foreign, nullptr, 0},
        {"free atom that wraps, chain", ftyp("isom") + atom("free", 16) + atom64("free", 0 - uint64_t{16}) + foreign,
         "mp4", 36},
        {"mdat whose end wraps", atom64("mdat", 0 - uint64_t{8}) + foreign, nullptr, 0},
    };
    std::vector<Case> table;
    for (const auto &c : cases)
        table.push_back({.name = c.name, .bytes = bytes(c.bytes), .format = &file_hint_mov,
                         .accepted = c.extension != nullptr, .extension = c.extension != nullptr ? c.extension : "",
                         .size = c.size});
    run_cases(table);
}

TEST(MovAtoms, ChainSpanningManyBlocks) {
    // The chain's headers fall anywhere in the blocks, also across a block boundary, and a
    // 64-bit header is read only once its whole 16 bytes are in the window.
    for (size_t pad = 0; pad < 16; pad++) {
        const std::string movie = ftyp("isom") + atom("free", 8 + 480 + pad) + atom64("mdat", 5000, 5000 - 16) +
                                  atom("moov", 900);
        SCOPED_TRACE(pad);
        EXPECT_EQ(carved_size(&file_hint_mov, movie + foreign), movie.size());
    }
}

TEST(MovGuard, AtomsInsideAMovie) {
    RecognizerIndex index{&file_hint_mov, &file_hint_jpg};
    const std::string moov = atom("moov", 700) + foreign;
    file_recovery_t fresh{};
    // The movie in progress expects its next atom at this block: the hit is part of it.
    file_recovery_t movie = current_of(index, &file_hint_mov);
    movie.file_size = movie.calculated_file_size = 8192;
    EXPECT_EQ(index.header(moov, 0, fresh, &movie), nullptr);
    // Elsewhere it starts a new file.
    movie.calculated_file_size = 9000;
    EXPECT_EQ(index.header(moov, 0, fresh, &movie), &file_hint_mov);
    // With blocks too small for a data check, every hit belongs to the movie.
    movie.blocksize = 8;
    EXPECT_EQ(index.header(moov, 0, fresh, &movie), nullptr);
    // A picture in progress does not hold atoms back.
    file_recovery_t picture = current_of(index, &file_hint_jpg);
    EXPECT_EQ(index.header(moov, 0, fresh, &picture), &file_hint_mov);
}

TEST(MovGuard, SmallBlocksLeaveTheChainUnfollowed) {
    // With blocks that cannot hold an atom header, only a 3GPP2 file follows its chain.
    RecognizerIndex index{&file_hint_mov};
    file_recovery_t idle = current_of(index, nullptr);
    idle.blocksize = 8;
    file_recovery_t fresh{};
    ASSERT_EQ(index.header(ftyp("isom") + foreign, 0, fresh, &idle), &file_hint_mov);
    EXPECT_EQ(fresh.data_check, nullptr);
    ASSERT_EQ(index.header(ftyp("3g2a") + foreign, 0, fresh, &idle), &file_hint_mov);
    EXPECT_EQ(fresh.data_check, &data_check_mov);
    EXPECT_EQ(fresh.calculated_file_size, 20u);
}

TEST(MovGuard, SeparateMdatRecord) {
    RecognizerIndex index{&file_hint_mov_mdat, &file_hint_jpg};
    file_recovery_t fresh{};
    // Found under its own record, named like a movie.
    const std::string mdat = atom("mdat", 2000) + atom("moov", 300) + foreign;
    file_recovery_t idle = current_of(index, nullptr);
    ASSERT_EQ(index.header(mdat, 0, fresh, &idle), &file_hint_mov_mdat);
    EXPECT_STREQ(fresh.extension, "mov");
    EXPECT_EQ(run_data_check(fresh, mdat), 2560u);
    // Printable size bytes and an 'a' after the type, inside another file: text, ignored.
    const std::string text = std::string("abcdmdata") + foreign;
    file_recovery_t picture = current_of(index, &file_hint_jpg);
    EXPECT_EQ(index.header(text, 0, fresh, &picture), nullptr);
    EXPECT_EQ(index.header(text, 0, fresh, &idle), &file_hint_mov_mdat);
}

} // namespace

// OpenPGP: crafted packet sequences for the accepted openings, the body checks and the walk
// that ends the file after its last packet.
#include <gtest/gtest.h>

#include "recognizer_kit.h"
#include "sample_search.h"
#include "formats/file_gpg.h"

using namespace recognizer_kit;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An old-format packet with a 1-, 2- or 4-byte length.
Bytes old_packet(unsigned int tag, const Bytes &body, unsigned int length_bytes) {
    Writer w;
    const uint8_t bits = length_bytes == 1 ? 0 : length_bytes == 2 ? 1 : 2;
    w.u8(0, static_cast<uint8_t>(0x80 | (tag << 2) | bits));
    if (length_bytes == 1)
        w.u8(1, static_cast<uint8_t>(body.size()));
    else if (length_bytes == 2)
        w.be16(1, static_cast<uint16_t>(body.size()));
    else
        w.be32(1, static_cast<uint32_t>(body.size()));
    Bytes out = w.b;
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A new-format packet whose length is given (the body may be shorter: a cut packet).
Bytes new_packet(unsigned int tag, const Bytes &body, uint64_t length = UINT64_MAX) {
    if (length == UINT64_MAX)
        length = body.size();
    Bytes out = {static_cast<uint8_t>(0xC0 | tag)};
    if (length < 192) {
        out.push_back(static_cast<uint8_t>(length));
    } else if (length < 8384) {
        out.push_back(static_cast<uint8_t>(((length - 192) >> 8) + 192));
        out.push_back(static_cast<uint8_t>((length - 192) & 0xFF));
    } else {
        out.push_back(255);
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<uint8_t>(length >> s));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes filled(size_t n, uint8_t v = 0x5A) { return Bytes(n, v); }

// Session keys and data.
Bytes skesk(uint8_t algo = 9) { return old_packet(3, {4, algo, 3, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0xC0}, 1); }
Bytes pkesk_rsa() {
    Bytes body = {3, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0x08, 0x00};
    body.resize(12 + 256, 0x77);
    return old_packet(1, body, 2);
}
Bytes seipd(size_t n = 600) {
    Bytes body = filled(n, 0x33);
    body[0] = 1;
    return new_packet(18, body);
}
// Key block packets (version 4, RSA).
Bytes key(unsigned int tag) {
    Bytes body = {4, 0x6B, 0x21, 0xD9, 0x7F, 1};
    body.resize(270, 0x44);
    return old_packet(tag, body, 2);
}
Bytes user_id() { return old_packet(13, {'S', 'a', 'm', ' ', '<', 's', '@', 'e', '>'}, 1); }
Bytes signature() {
    Bytes body = {4, 0x13, 1, 8};
    body.resize(300, 0x21);
    return old_packet(2, body, 2);
}
Bytes trust() { return old_packet(12, {0, 0}, 1); }
const Bytes marker = {0xA8, 0x03, 'P', 'G', 'P'};
const Bytes end = {0x00}; // the byte after the last packet (no packet tag)

int64_t size_of(const Bytes &b) { return static_cast<int64_t>(b.size()); }

RECOGNIZER_SIGNATURES(gpg_signatures) {
    const Bytes sym = cat({skesk(), seipd()});
    const Bytes pub = cat({key(6), user_id(), signature(), key(14)});
    const Bytes sec = cat({key(5), user_id(), signature(), trust()});
    const Bytes enc = cat({pkesk_rsa(), seipd()});
    const Bytes pgp = cat({marker, skesk(), seipd()});
    return {
        {.name = "secret key block", .bytes = cat({sec, end}), .format = &file_hint_gpg, .size = size_of(sec),
         .signature = {0, 1}},
        {.name = "symmetric message", .bytes = cat({sym, end}), .format = &file_hint_gpg, .size = size_of(sym),
         .signature = {0, 1}},
        {.name = "public-key message", .bytes = cat({enc, end}), .format = &file_hint_gpg, .size = size_of(enc),
         .signature = {0, 1}},
        {.name = "marker first", .bytes = cat({pgp, end}), .format = &file_hint_gpg, .extension = "pgp",
         .size = size_of(pgp), .signature = {0, 5}},
        {.name = "public key block", .bytes = cat({pub, end}), .format = &file_hint_gpg, .size = size_of(pub),
         .signature = {0, 1}},
    };
}

TEST(Gpg, Openings) {
    // A user id in chunks of 512, 512 and a final 100 bytes is one packet.
    const Bytes chunked_uid = cat({{0xCD, 0xE9}, filled(512), {0xE9}, filled(512), {100}, filled(100)});
    const Bytes chunked = cat({key(6), chunked_uid, signature(), key(14)});
    const Bytes elgamal_body = [] {
        Bytes b = {3, 1, 2, 3, 4, 5, 6, 7, 8, 16, 0x00, 0x10, 0xAA, 0xBB, 0x04, 0x00};
        b.resize(14 + 2 + 128, 0x66);
        return b;
    }();
    const Bytes elgamal = cat({old_packet(1, elgamal_body, 2), seipd()});
    Bytes elgamal_bad = elgamal;
    elgamal_bad[3 + 14] = 0x50; // the second value's bit count above 0x4000
    run_cases({
        {.name = "chunked user id", .bytes = cat({chunked, end}), .format = &file_hint_gpg,
         .size = size_of(chunked)},
        {.name = "public key then trust", .bytes = cat({key(6), user_id(), signature(), trust(), end}),
         .format = &file_hint_gpg},
        {.name = "public key then a second signature",
         .bytes = cat({key(6), user_id(), signature(), signature(), end}), .format = &file_hint_gpg,
         .accepted = false},
        {.name = "elgamal session key", .bytes = cat({elgamal, end}), .format = &file_hint_gpg,
         .size = size_of(elgamal)},
        {.name = "elgamal second value too long", .bytes = cat({elgamal_bad, end}), .format = &file_hint_gpg,
         .accepted = false},
        {.name = "symmetric algorithm 5", .bytes = cat({skesk(5), seipd(), end}), .format = &file_hint_gpg,
         .accepted = false},
        {.name = "symmetric algorithm 6", .bytes = cat({skesk(6), seipd(), end}), .format = &file_hint_gpg,
         .accepted = false},
        {.name = "one packet then zeros", .bytes = cat({skesk(), filled(64, 0)}), .format = &file_hint_gpg,
         .accepted = false},
        {.name = "marker second", .bytes = cat({skesk(), marker, seipd(), end}), .format = &file_hint_gpg,
         .accepted = false},
        {.name = "data without a session key", .bytes = cat({key(6), seipd(), seipd(), end}),
         .format = &file_hint_gpg, .accepted = false},
        {.name = "integrity-protected data of version 2",
         .bytes = cat({skesk(), new_packet(18, {2, 0, 0, 0}), end}), .format = &file_hint_gpg, .accepted = false},
    });
}

TEST(Gpg, FileEndsAfterTheLastPacket) {
    // 2048 bytes: the carved data ends where the last packet does.
    const Bytes sym = cat({skesk(), seipd(2030)});
    Bytes longer = sym;
    longer[17] = 0x2F; // the data packet's length 2031: one byte more than there is
    ASSERT_EQ(sym.size(), 2048u);
    // A signature of version 9 after a message whose data is longer than the header check
    // looks at: the message ends with its data packet.
    const Bytes long_sym = cat({skesk(), seipd(70000)});
    Bytes bad_later = cat({long_sym, signature()});
    bad_later[long_sym.size() + 3] = 9;
    run_cases({
        // The stream ends at the first byte that is no packet tag, not at the carved size.
        {.name = "end byte", .bytes = cat({sym, end, filled(3000)}), .format = &file_hint_gpg,
         .size = size_of(sym)},
        // The last packet ends exactly where the data ends.
        {.name = "exact end", .bytes = sym, .format = &file_hint_gpg, .size = size_of(sym), .after = 0},
        // The last packet runs past the data: cut, rejected.
        {.name = "cut", .bytes = longer, .format = &file_hint_gpg, .size = 0,
         .after = 0},
        {.name = "bad packet after the message", .bytes = cat({bad_later, end}), .format = &file_hint_gpg,
         .size = size_of(long_sym)},
        // An indeterminate length runs to the end of the data.
        {.name = "indeterminate", .bytes = cat({skesk(), {0x80 | (9 << 2) | 3}, filled(701)}),
         .format = &file_hint_gpg, .size = CARVED, .after = 0},
    });
}

TEST(Gpg, HostileLengthsEndCleanly) {
    // A version 3 signature with a 5-byte length whose algorithm byte would be the first
    // byte past the data: the header check does not read it.
    const Bytes head = cat({skesk(), seipd(1000)});
    const Bytes sig = {0xC2, 0xFF, 0, 0, 0, 16, 3, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(sig.size(), 21u);
    // A 4 GiB - 1 length: the walk leaves the data instead of wrapping back into it.
    const Bytes huge = cat({skesk(), new_packet(18, {1, 0, 0, 0}, 0xFFFFFFFFu), skesk(), seipd()});
    // The header check straight on a buffer of exactly these bytes, so that a read past it
    // is caught by the address sanitizer.
    const Bytes exact = cat({head, sig});
    file_recovery_t found = idle_record();
    EXPECT_EQ(header_check_gpg(exact.data(), static_cast<unsigned int>(exact.size()), 0, nullptr, &found), 1);
    run_cases({
        {.name = "4 GiB length", .bytes = cat({huge, end}), .format = &file_hint_gpg, .size = 0},
    });
}

// What gpg writes, between random bytes: messages whose encrypted packet comes in
// partial-length chunks running far past the header check's view, a message without
// compression in one long packet, a short message, and an exported key block.
TEST(Gpg, GpgSamplesBetweenRandomBytesComeBack) {
    expect_samples_found("openpgp",
                         {
                             {"sym-large.gpg", "gpg"},
                             {"pub-large.gpg", "gpg"},
                             {"sym-small.gpg", "gpg"},
                             {"sym-plain.gpg", "gpg"},
                             {"key.gpg", "gpg"},
                         },
                         {"gpg"});
}

// The same samples, each followed by random bytes that begin like one more packet: none of
// them is taken into the file.
TEST(Gpg, BytesAfterTheLastPacketAreNotTaken) {
    const std::vector<std::string> names = {"sym-large.gpg", "pub-large.gpg", "sym-small.gpg", "sym-plain.gpg",
                                            "key.gpg"};
    const std::vector<Bytes> leads = {
        {0x89, 0x00, 0x40, 0x09},          // a signature of version 9
        {0xB6, 0x00, 0x10, 0x00, 0x00},    // a user id of 1 MiB, more than follows
        {0xB7, 'S', 'a', 'm'},             // a user id of indeterminate length
        {0xCB, 0x03, 'a', 'b', 'c', 0x00}, // a whole literal data packet, then no packet
    };
    std::vector<carvekit_piece> pieces;
    std::vector<size_t> sizes;
    uint64_t at = 0x8000;
    for (const Bytes &lead : leads)
        for (const std::string &name : names) {
            Bytes b = sample(name, "openpgp");
            ASSERT_FALSE(b.empty()) << name;
            sizes.push_back(b.size());
            b.insert(b.end(), lead.begin(), lead.end());
            pieces.push_back({at, b});
            at = (at + b.size() + 511) / 512 * 512 + 0x3000;
        }
    const carvekit_result r = carvekit_search(carvekit_image(at + 0x10000, pieces), {carvekit_format("gpg")});
    std::map<uint64_t, const carvekit_found *> found;
    for (const carvekit_found &f : r.files)
        found[f.offset] = &f;
    EXPECT_EQ(r.files.size(), pieces.size());
    for (size_t k = 0; k < pieces.size(); k++) {
        SCOPED_TRACE(names[k % names.size()] + " then lead " + std::to_string(k / names.size()));
        if (found.count(pieces[k].offset) == 0) {
            ADD_FAILURE() << "not found";
            continue;
        }
        const carvekit_found &f = *found[pieces[k].offset];
        EXPECT_EQ(f.extension, "gpg");
        EXPECT_EQ(f.size, sizes[k]);
        EXPECT_TRUE(f.bytes == Bytes(pieces[k].bytes.begin(), pieces[k].bytes.begin() + sizes[k]));
    }
}

TEST(Gpg, LengthDecoding) {
    unsigned int type = 0;
    int flag = 0;
    const uint8_t two[] = {0xC5, 0xFB};
    EXPECT_EQ(new_format_packet_length(two, &type, &flag), (0xC5u - 192) * 256 + 0xFB + 192);
    EXPECT_EQ(type, 2u);
    const uint8_t part[] = {0xFE};
    EXPECT_EQ(new_format_packet_length(part, &type, &flag), 1u << 30);
    EXPECT_EQ(flag, 1);
    const uint8_t five[] = {0xFF, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(new_format_packet_length(five, &type, &flag), 0x12345678u);
    EXPECT_EQ(type, 5u);
    const uint8_t old4[] = {0x8A, 0x00, 0x01, 0x00, 0x02};
    EXPECT_EQ(old_format_packet_length(old4, &type, &flag), 0x10002u);
    EXPECT_EQ(type, 5u);
    const uint8_t old_open[] = {0x8B};
    EXPECT_EQ(old_format_packet_length(old_open, &type, &flag), 0u);
    EXPECT_EQ(flag, 1);
}

} // namespace

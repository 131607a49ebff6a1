// file_gm6.cpp - Game Maker projects: 91 D5 12 00 and the version (32 bits, little-endian),
// which gives the extension: 810 "gm81"; 800, 702, 701, 620 "gmk"; 600 "gm6"; 530 to 430
// "gmd".
#include "formats/file_gm6.h"

#include "formats/file_accept.h"

// The signature of one version: the magic, then the version's four bytes.
struct gm_signature {
    unsigned char bytes[8];
};

static constexpr gm_signature gm_version(const uint32_t version) {
    return {{0x91, 0xD5, 0x12, 0x00, static_cast<unsigned char>(version & 0xFF),
             static_cast<unsigned char>((version >> 8) & 0xFF), 0x00, 0x00}};
}

static const gm_signature gm81_header = gm_version(810);
static const gm_signature gmk_headers[] = {gm_version(800), gm_version(702), gm_version(701), gm_version(620)};
static const gm_signature gm6_header = gm_version(600);
static const gm_signature gmd_headers[] = {gm_version(530), gm_version(520), gm_version(510), gm_version(500),
                                           gm_version(430)};

void register_header_check_gm6(file_stat_t *file_stat) {
    register_header_check(0, gm81_header.bytes, 8, &header_check_gm81, file_stat);
    for (const gm_signature &s : gmk_headers)
        register_header_check(0, s.bytes, 8, &header_check_gmk, file_stat);
    register_header_check(0, gm6_header.bytes, 8, &header_check_gm6, file_stat);
    for (const gm_signature &s : gmd_headers)
        register_header_check(0, s.bytes, 8, &header_check_gmd, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_gm81, "gm81")
FILE_SIGNATURE_ONLY_CHECK(header_check_gmk, "gmk")
FILE_SIGNATURE_ONLY_CHECK(header_check_gm6, "gm6")
FILE_SIGNATURE_ONLY_CHECK(header_check_gmd, "gmd")

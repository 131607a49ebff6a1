// file_doc.cpp - OLE2 compound files (D0 CF 11 E0 A1 B1 1A E1).  A compound file is a
// small file system: 512- or 4096-byte sectors after a 512-byte header, a FAT of sector
// chains, a MiniFAT of 64-byte sectors inside the mini stream, and a directory of named
// streams.  The stream names tell the program that wrote the file; the FAT's last used
// sector gives its size.
//
// Everything read here is bounded by the bytes at hand: the header check works inside its
// buffer, and the file check and the naming keep only the FAT entries of sectors that lie
// inside the carved data, follow each chain at most once per sector of the data, and walk
// PowerPoint records without recursion.
#include "formats/file_doc.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_bytes.h"

// Picks an extension while carving, then sizes and renames the file from its own tables.
// header_check_doc works on the buffer and installs file_check_doc and file_rename_doc on the new
// record. Those two start afresh from the file handle: OLE_read_header, then OLE_load_FAT, then a
// walk along the directory chain. The check leaves a size of 0 when a test fails; the naming
// collects the streams it knows and reads a title, an application name or first words from them.
static const unsigned char doc_header[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Both marks lie above any entry count that ole_header_counts_ok lets through, so a test of a
// sector number against that count stops on them as well.
#define OLE_END_OF_CHAIN 0xFFFFFFFEu
#define OLE_FREE_SECT 0xFFFFFFFFu
// A 512-byte sector holds 4 entries, a 4096-byte sector 32.
#define OLE_DIR_SIZE 128u

void register_header_check_doc(file_stat_t *file_stat) {
    register_header_check(0, doc_header, sizeof(doc_header), &header_check_doc, file_stat);
}

// ---------------------------------------------------------------------------------------
// Stream names
// ---------------------------------------------------------------------------------------
namespace {

// The naming uses the role to decide whether to remember a stream or to put a condition on its
// extension. The header check looks at OLE_ROLE_WORKBOOK alone.
enum ole_role {
    OLE_ROLE_NONE,
    OLE_ROLE_TABLE0,     // "0Table"
    OLE_ROLE_TABLE1,     // "1Table"
    OLE_ROLE_WORD,       // "WordDocument"
    OLE_ROLE_SUMMARY,    // "\x05SummaryInformation"
    OLE_ROLE_POWERPOINT, // "PowerPoint Document"
    OLE_ROLE_WORKBOOK,   // "Workbook": deferred in the header check, weak in the naming
    OLE_ROLE_SECOND,     // counts in the naming only as the second entry of a sector
    OLE_ROLE_STARDRAW,   // "StarDrawDocument3": keeps an "sdd" choice in the naming
};

// The two extensions differ because the two stages do: a null header_ext lets the header check go
// on to later entries, while the naming may still take rename_ext from the same name.
struct ole_name_t {
    const char *name;       // 8-bit; "\x05" stands for the character 5
    const char *header_ext; // chosen at once by the header check, or NULL
    const char *rename_ext; // chosen by the naming, or NULL
    ole_role role;
};

// Names are compared whole, so their order has no effect. A new name must have 4 to 27 characters,
// or the length test in ole_find_name has to change with it. The letter after "\x05" must not be a
// hexadecimal digit, since C++ would read it as part of the escape.
const ole_name_t ole_names[] = {
    {".QDF", "qdf-backup", "qdf-backup", OLE_ROLE_NONE},
    {"Scene", "max", "max", OLE_ROLE_NONE},
    {"Licom", "amb", "amb", OLE_ROLE_NONE},
    {"1Table", nullptr, nullptr, OLE_ROLE_TABLE1},
    {"0Table", nullptr, nullptr, OLE_ROLE_TABLE0},
    {"doc.det", nullptr, "psmodel", OLE_ROLE_SECOND},
    {"Version", nullptr, "snt", OLE_ROLE_SECOND},
    {"Workbook", "xls", "xls", OLE_ROLE_WORKBOOK},
    {"CONTENTS", "wps", "wps", OLE_ROLE_NONE},
    {"PageMaker", "p65", "p65", OLE_ROLE_NONE},
    {"JNBVersion", "jnb", "jnb", OLE_ROLE_NONE},
    {"RSeStorage", "ipt", "ipt", OLE_ROLE_NONE},
    {"ImagesStore", "albm", "albm", OLE_ROLE_NONE},
    {"ApproachDoc", "apr", "apr", OLE_ROLE_NONE},
    {"WordDocument", nullptr, "doc", OLE_ROLE_WORD},
    {"WksSSWorkBook", "xlr", "xlr", OLE_ROLE_NONE},
    {"VisioDocument", "vsd", "vsd", OLE_ROLE_NONE},
    {"swXmlContents", "sldprt", "sldprt", OLE_ROLE_NONE},
    {"RevitPreview4.0", "rvt", nullptr, OLE_ROLE_NONE},
    {"manifest.camxml", nullptr, "camrec", OLE_ROLE_NONE},
    {"StarCalcDocument", "sdc", "sdc", OLE_ROLE_NONE},
    {"StarDrawDocument3", "sda", "sda", OLE_ROLE_STARDRAW},
    {"file_COMPANY_FILE", nullptr, "qbb", OLE_ROLE_NONE},
    {"NativeContent_MAIN", "qpw", "qpw", OLE_ROLE_NONE},
    {"StarWriterDocument", "sdw", "sdw", OLE_ROLE_NONE},
    {"\x05SummaryInformation", nullptr, nullptr, OLE_ROLE_SUMMARY},
    {"PowerPoint Document", "ppt", "ppt", OLE_ROLE_POWERPOINT},
    {"__nameid_version1.0", "msg", "msg", OLE_ROLE_NONE},
    {"ISolidWorksInformation", "sldprt", "sldprt", OLE_ROLE_NONE},
    {"\x05WilcomDesignInformationDDD", "emb", "emb", OLE_ROLE_NONE},
};

// The directory entry's name (UTF-16LE, namsiz bytes with its terminator) is text.
bool ole_name_is(const unsigned char *entry, const char *text) {
    const size_t len = strlen(text);
    // The length field counts bytes with the terminator: "Workbook" has 8 characters, so 2 * 9 =
    // 18.
    if (fb_le16(entry, 64) != static_cast<uint16_t>(2 * (len + 1)))
        return false;
    for (size_t k = 0; k < len; k++)
        if (fb_le16(entry, 2 * k) != static_cast<unsigned char>(text[k]))
            return false;
    return fb_le16(entry, 2 * len) == 0;
}

// Compares the start alone and ignores the length field, for names whose ending varies.
bool ole_name_begins(const unsigned char *entry, const char *text) {
    for (size_t k = 0; text[k] != '\0'; k++)
        if (fb_le16(entry, 2 * k) != static_cast<unsigned char>(text[k]))
            return false;
    return true;
}

const ole_name_t *ole_find_name(const unsigned char *entry) {
    // The table's names are from 10 to 56 bytes long; most entries are not in it.
    const uint16_t namsiz = fb_le16(entry, 64);
    if (namsiz < 10 || namsiz > 56)
        return nullptr;
    for (const ole_name_t &n : ole_names)
        if (ole_name_is(entry, n.name))
            return &n;
    return nullptr;
}

// The FAT-count tests, for a header whose sector size is known.
bool ole_header_counts_ok(const unsigned char *h, const uint32_t sector_size) {
    const uint32_t num_FAT_blocks = fb_le32(h, 44);
    const uint32_t num_extra = fb_le32(h, 72);
    // Without extra sectors the limit is 109, the count of FAT sector numbers the header itself
    // holds. The cap of 50 extra sectors also bounds how much OLE_load_FAT reads later.
    return num_FAT_blocks != 0 && num_extra <= 50 &&
           num_FAT_blocks <= static_cast<uint64_t>(num_extra) * (sector_size - 1) + 109;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Header check
// ---------------------------------------------------------------------------------------
static bool doc_contains(const unsigned char *buffer, const unsigned int buffer_size, const char *text) {
    // The text is matched as 8-bit characters, so it meets strings inside streams, not the UTF-16
    // names of the directory.
    return memmem(buffer, buffer_size, text, strlen(text)) != nullptr;
}

// The extension from the names of the directory that lies in the buffer, or NULL.
static const char *doc_extension_from_directory(const unsigned char *buffer, const unsigned int buffer_size) {
    // The shift is used unchecked here, so header_check_doc must have limited it to 9 or 12 before
    // the call.
    const unsigned int shift = fb_le16(buffer, 30);
    const uint32_t sector_size = 1u << shift;
    // Offset 76 holds the number of the first FAT sector. Sector 0 starts one sector into the
    // file, hence the + 1: with a shift of 9, sector 3 begins at 4 * 512 = 2048.
    const uint64_t fat_offset = (static_cast<uint64_t>(fb_le32(buffer, 76)) + 1) << shift;
    if (fat_offset >= buffer_size || buffer_size < 512)
        return nullptr;
    // Counts the FAT entries that can be read from the buffer, then lowers that to what the header
    // claims. With a 4096-byte buffer, the FAT at 512 and one FAT sector of 512 bytes, 896 would
    // fit but 128 are used.
    uint64_t usable = (buffer_size - fat_offset) / 4;
    const uint64_t claimed = static_cast<uint64_t>(fb_le32(buffer, 44)) * (sector_size / 4);
    if (usable > claimed)
        usable = claimed;
    const unsigned char *fat = buffer + fat_offset;
    uint64_t visited = 0;
    // The visited count ends a chain that loops. The last bound leaves 512 bytes after the
    // sector's start, room for the four entries read below; of a 4096-byte sector the other 28 are
    // not looked at.
    for (uint32_t block = fb_le32(buffer, 48);
         block != OLE_END_OF_CHAIN && block < usable && visited < usable &&
         ((static_cast<uint64_t>(block) + 1) << shift) <= buffer_size - 512;
         block = fb_le32(fat, 4 * static_cast<uint64_t>(block)), visited++) {
        const unsigned char *sector = buffer + ((static_cast<uint64_t>(block) + 1) << shift);
        bool deferred_xls = false, seen_1 = false, seen_2 = false;
        for (unsigned int i = 0; i < 4; i++) {
            const unsigned char *entry = sector + i * OLE_DIR_SIZE;
            // A type of 0 marks an unused entry, which ends the scan of this sector but not of the
            // chain.
            if (entry[66] == 0)
                break;
            const ole_name_t *n = ole_find_name(entry);
            // A workbook may be embedded in another program's file, so a more telling name later
            // in the same sector wins: "Workbook" followed by "VisioDocument" gives "vsd".
            if (n != nullptr && n->role == OLE_ROLE_WORKBOOK) {
                deferred_xls = true;
                continue;
            }
            if (n != nullptr && n->header_ext != nullptr)
                return n->header_ext;
            // The position matters: "1" counts as the second entry of a sector, and "2" or
            // "Catalog" as the third. Both together give "db" below.
            if (i == 1 && ole_name_is(entry, "1"))
                seen_1 = true;
            if (i == 2 && (ole_name_is(entry, "2") || ole_name_is(entry, "Catalog")))
                seen_2 = true;
            if (i == 1 && n == nullptr && ole_name_begins(entry, "Dgn"))
                return "dgn";
        }
        // Decided at the end of each sector, so names in later directory sectors no longer change
        // it.
        if (deferred_xls)
            return "xls";
        if (seen_1 && seen_2)
            return "db";
    }
    return nullptr;
}

// The fallback when no directory name decides. The first match wins, so order matters: "Calc" is
// also found inside "StarCalc", and listing it earlier would turn "sdc" into "xls".
static const char *doc_extension_from_text(const unsigned char *buffer, const unsigned int buffer_size) {
    static const struct {
        const char *text, *extension;
    } texts[] = {
        {"StarCalc", "sdc"},
        {"StarImpress", "sdd"},
        {"Worksheet", "xls"},
        {"Book", "xls"},
        {"Workbook", "xls"},
        {"Calc", "xls"},
        {"Power", "ppt"},
        {"AccessObjSiteData", "mdb"},
        {"Visio", "vsd"},
        {"SfxDocument", "sdw"},
        {"CPicPage", "fla"},
        {"Microsoft Publisher", "pub"},
        {"Microsoft Works Database", "wdb"},
        {"MSWorksDBDoc", "wdb"},
        {"MetaStock", "mws"},
    };
    if (doc_contains(buffer, buffer_size, "WordDocument"))
        return "doc";
    if (doc_contains(buffer, buffer_size, "StarDraw"))
        return "sda";
    for (const auto &t : texts)
        if (doc_contains(buffer, buffer_size, t.text))
            return t.extension;
    // The header has already passed as a compound file, so an unknown one is kept under the
    // commonest extension instead of being refused.
    return "doc";
}

int header_check_doc(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // The fixed header is 512 bytes, and the helpers below read it without a length test of their
    // own.
    if (buffer_size < 512)
        return 0;
    const uint16_t version = fb_le16(buffer, 26);
    const uint16_t shift = fb_le16(buffer, 30);
    const uint32_t csectDir = fb_le32(buffer, 40);
    // These are the byte order mark, the mini sector shift (1 << 6 = 64 bytes) and six reserved
    // bytes that must be zero.
    if (fb_le16(buffer, 28) != 0xFFFE || fb_le16(buffer, 32) != 6 || fb_le16(buffer, 34) != 0 ||
        fb_le32(buffer, 36) != 0)
        return 0;
    // Version 3 goes with 512-byte sectors and a directory sector count of 0, version 4 with
    // 4096-byte sectors and a real count. This test must come before the shift is used below.
    if (!((version == 3 && shift == 9 && csectDir == 0) || (version == 4 && shift == 12 && csectDir != 0)))
        return 0;
    if (!ole_header_counts_ok(buffer, 1u << shift))
        return 0;
    const char *extension = doc_extension_from_directory(buffer, buffer_size);
    if (extension != nullptr) {
        // Some stream names are shared by two programs, and text in the buffer settles which it
        // is. The "sdd" chosen here matters again later, when file_rename_doc looks for it in the
        // file name.
        if (strcmp(extension, "sda") == 0 && doc_contains(buffer, buffer_size, "StarImpress"))
            extension = "sdd";
        else if (strcmp(extension, "wps") == 0 && doc_contains(buffer, buffer_size, "Microsoft Publisher"))
            extension = "pub";
    } else {
        extension = doc_extension_from_text(buffer, buffer_size);
    }
    // The reset comes first, since it would wipe fields set before it.
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = extension;
    file_recovery_new->file_check = &file_check_doc;
    file_recovery_new->file_rename = &file_rename_doc;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Header, FAT and streams read from the carved data
// ---------------------------------------------------------------------------------------
static bool ole_read_at(FILE *IN, const uint64_t offset, void *out, const size_t len) {
    // A short read counts as failure, so callers never work on a partly filled buffer.
    return my_fseek(IN, static_cast<int64_t>(offset), SEEK_SET) >= 0 && fread(out, 1, len, IN) == len;
}

static uint64_t ole_sector_offset(const uint32_t block, const uint32_t shift) {
    // Widening before the + 1 keeps a sector number of 0xFFFFFFFF from wrapping to offset 0; it
    // gives a far offset instead.
    return (static_cast<uint64_t>(block) + 1) << shift;
}

int OLE_read_header(FILE *IN, ole_header_t *header) {
    unsigned char h[512];
    if (!ole_read_at(IN, 0, h, sizeof(h)))
        return -1;
    const uint16_t shift = fb_le16(h, 30);
    // The file is read anew, so the shift and the counts are tested again before they size any
    // vector.
    if ((shift != 9 && shift != 12) || !ole_header_counts_ok(h, 1u << shift))
        return -1;
    header->uSectorShift = shift;
    header->sector_size = 1u << shift;
    header->num_FAT_blocks = fb_le32(h, 44);
    header->root_start_block = fb_le32(h, 48);
    header->miniSectorCutoff = fb_le32(h, 56);
    header->MiniFat_block = fb_le32(h, 60);
    header->csectMiniFat = fb_le32(h, 64);
    header->FAT_next_block = fb_le32(h, 68);
    header->num_extra_FAT_blocks = fb_le32(h, 72);
    // The 109 numbers fill the header to its end: 76 + 4 * 109 = 512.
    for (unsigned int i = 0; i < 109; i++)
        header->difat[i] = fb_le32(h, 76 + 4 * i);
    return 0;
}

int OLE_load_FAT(FILE *IN, const ole_header_t *header, const uint64_t file_size, ole_fat_t *fat) {
    const uint32_t per_sector = header->sector_size / 4;
    // The FAT sector numbers: the header's, then those of the DIFAT sectors.
    std::vector<uint32_t> fat_sectors(header->difat, header->difat + 109);
    if (header->num_extra_FAT_blocks != 0) {
        std::vector<unsigned char> sector(header->sector_size);
        uint32_t block = header->FAT_next_block;
        // Ends at the header's count or at a special number, whichever comes first, so a chain
        // that loops cannot run on.
        for (uint32_t i = 0; i < header->num_extra_FAT_blocks && block <= 0xFFFFFFFDu; i++) {
            if (!ole_read_at(IN, ole_sector_offset(block, header->uSectorShift), sector.data(), sector.size()))
                return -1;
            // The last number of a DIFAT sector links to the next one, so a 512-byte sector adds
            // 127 FAT sector numbers.
            for (uint32_t k = 0; k + 1 < per_sector; k++)
                fat_sectors.push_back(fb_le32(sector.data(), 4 * k));
            block = fb_le32(sector.data(), 4 * (per_sector - 1));
        }
    }
    // The loop below indexes this list up to num_FAT_blocks, so a chain that ended early is
    // refused here.
    if (fat_sectors.size() < header->num_FAT_blocks)
        return -1;
    // This is the size of the whole FAT; the vector may hold fewer entries. Callers test sector
    // numbers against the first, and ole_next against the second.
    fat->entries = static_cast<uint64_t>(header->num_FAT_blocks) * per_sector;
    fat->last_used = 0;
    fat->fat.clear();
    // Entries of sectors beyond the carved data are never followed: keep those below.
    uint64_t kept = file_size >> header->uSectorShift;
    if (kept > fat->entries)
        kept = fat->entries;
    std::vector<unsigned char> sector(header->sector_size);
    for (uint32_t i = 0; i < header->num_FAT_blocks; i++) {
        if (!ole_read_at(IN, ole_sector_offset(fat_sectors[i], header->uSectorShift), sector.data(), sector.size()))
            return -1;
        const uint64_t first = static_cast<uint64_t>(i) * per_sector;
        for (uint32_t k = 0; k < per_sector; k++) {
            const uint32_t next = fb_le32(sector.data(), 4 * k);
            // Taken over the whole FAT, also past the entries kept, so that file_check_doc can see
            // that the carved data is too short.
            if (next != OLE_FREE_SECT && first + k >= 1)
                fat->last_used = first + k;
            // Entries arrive in order, so the index in the vector is the sector number.
            if (first + k < kept)
                fat->fat.push_back(next);
        }
    }
    return 0;
}

// The FAT entry of a sector that was just read (so one inside the carved data).
static bool ole_next(const ole_fat_t *fat, const uint32_t block, uint32_t *next) {
    // False means the link is not known, which is different from a chain that ended; the end mark
    // is handed back as a normal value.
    if (block >= fat->fat.size())
        return false;
    *next = fat->fat[block];
    return true;
}

bool OLE_read_stream(FILE *IN, const ole_fat_t *fat, const uint32_t uSectorShift, const uint32_t block_start,
                     const uint32_t len, std::vector<unsigned char> &out) {
    const uint32_t sector_size = 1u << uSectorShift;
    // Rounds up to whole sectors: 1000 bytes in 512-byte sectors take 2, and out gets 1024 bytes.
    // Callers must therefore keep the stream's real length themselves. A length of 0 gives an
    // empty result and true.
    const uint64_t sectors = (static_cast<uint64_t>(len) + sector_size - 1) / sector_size;
    out.assign(sectors * sector_size, 0);
    uint32_t block = block_start;
    for (uint64_t i = 0; i < sectors; i++) {
        // The length sets the number of turns, so a loop in the chain does no harm. A chain that
        // ends early leaves its end mark in block, which fails the first test on the next turn.
        if (block >= fat->entries ||
            !ole_read_at(IN, ole_sector_offset(block, uSectorShift), out.data() + i * sector_size, sector_size) ||
            !ole_next(fat, block, &block))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// File check
// ---------------------------------------------------------------------------------------
void file_check_doc(file_recovery_t *file_recovery) {
    const uint64_t carved = file_recovery->file_size;
    // Set to 0 before any test, so that each early return below rejects the file; the real size is
    // put back at the very end.
    file_recovery->file_size = 0;
    ole_header_t header;
    ole_fat_t fat;
    if (OLE_read_header(file_recovery->handle, &header) < 0 ||
        OLE_load_FAT(file_recovery->handle, &header, carved, &fat) < 0)
        return;
    // One sector is added because last_used is an index and one for the header: with last_used 10
    // and 512-byte sectors, 12 * 512 = 6144.
    const uint64_t size = (fat.last_used + 2) * header.sector_size;
    if (carved < size)
        return;
    uint32_t block = header.root_start_block;
    if (block == OLE_END_OF_CHAIN || block >= fat.entries)
        return;
    std::vector<unsigned char> sector(header.sector_size);
    // A chain longer than the sectors of the data comes back to a sector already seen.
    const uint64_t steps = fat.fat.size();
    for (uint64_t visited = 0; visited < steps; visited++) {
        if (!ole_read_at(file_recovery->handle, ole_sector_offset(block, header.uSectorShift), sector.data(),
                         sector.size()))
            return;
        for (uint32_t i = 0; i < header.sector_size / OLE_DIR_SIZE; i++) {
            const unsigned char *entry = sector.data() + i * OLE_DIR_SIZE;
            if (entry[66] == 0)
                break;
            const uint32_t start = fb_le32(entry, 116);
            const uint32_t stream_size = fb_le32(entry, 120);
            // Streams below the cutoff live in the mini stream, where the start is a 64-byte
            // sector number, so it is compared with the FAT's size for larger streams alone.
            // Entries without a start or a size are passed over.
            if (start != 0 && stream_size != 0 &&
                (stream_size > size || (stream_size >= header.miniSectorCutoff && start > fat.entries)))
                return;
        }
        if (!ole_next(&fat, block, &block))
            return;
        // The end mark is the normal way out and leads to acceptance; it has to be tested before
        // the range test below, which it would fail.
        if (block == OLE_END_OF_CHAIN)
            break;
        if (block >= fat.entries)
            return;
    }
    // Kept with or without a document summary: thumbnail caches and the files of many
    // programs have none.
    file_recovery->file_size = size;
}

// ---------------------------------------------------------------------------------------
// Naming
// ---------------------------------------------------------------------------------------
int spfname(const int isUnicode, const unsigned char *content, void *namebuffer) {
    // Drops what is not a letter or digit, so "My Report 1" becomes "MyReport1". It reads 32 bytes
    // in either mode and does not stop at a zero. The output needs room for 33 characters, or for
    // 17 units in the UTF-16 mode. The result is 0 when nothing is left.
    unsigned int kept = 0;
    if (isUnicode == 0) {
        char *out = static_cast<char *>(namebuffer);
        for (unsigned int i = 0; i < 32; i++) {
            const unsigned char c = content[i];
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                out[kept++] = static_cast<char>(c);
        }
        out[kept] = 0;
    } else {
        uint16_t *out = static_cast<uint16_t *>(namebuffer);
        for (unsigned int i = 0; i < 16; i++) {
            const uint16_t c = fb_le16(content, 2 * i);
            // The second range holds CJK ideographs, which are kept as they are.
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                (c >= 0x4E00 && c <= 0x9FA5))
                out[kept++] = c;
        }
        out[kept] = 0;
    }
    return kept > 0 ? 1 : 0;
}

void unicode_to_utf8(char *buf, const uint16_t *unicode, const unsigned int buf_size) {
    unsigned int n = 0;
    // The limit is tested before a character, not before each byte, so up to three bytes may
    // follow it and then the zero. With buf_size 31 a character can start at 30 and end at 32,
    // with the zero at 33, so the buffer must hold buf_size + 3 = 34 bytes.
    for (const uint16_t *p = unicode; *p != 0 && n < buf_size; p++) {
        const uint16_t c = *p;
        if (c < 0x80) {
            buf[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            buf[n++] = static_cast<char>(0xC0 | (c >> 6));
            buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            buf[n++] = static_cast<char>(0xE0 | (c >> 12));
            buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    buf[n] = 0;
}

int readContent(FILE *file, const uint32_t start_block, const uint32_t size, unsigned char *content,
                unsigned int *content_len) {
    *content_len = 0;
    // Looks at no more than the first 512 KiB, which bounds both the memory and the walk.
    const uint64_t len = size < 524288 ? size : 524288;
    std::vector<unsigned char> data(len);
    if (len > 0 && !ole_read_at(file, (static_cast<uint64_t>(start_block) + 1) * 512, data.data(), len))
        return -1;
    // The containers open around the current record: the end of each and its type.
    struct container_t {
        uint64_t end;
        uint16_t type;
    };
    // Serves as the stack of a depth-first walk. The result is 1 once 32 bytes of text are
    // gathered, 0 when the records run out, and -1 on a malformed or cut record.
    std::vector<container_t> open;
    uint64_t pos = 0;
    while (true) {
        // Several containers can end at the same place, hence a loop. This must happen before the
        // next header is read, or its parent would be wrong.
        while (!open.empty() && pos >= open.back().end)
            open.pop_back();
        if (open.empty() && pos >= len)
            return 0;
        // A record needs its 8-byte header and at least one byte of content.
        if (pos + 9 > len)
            return -1;
        const unsigned char *h = data.data() + pos;
        if ((h[0] & 0x80) != 0 && (h[1] & 0x80) != 0)
            return -1;
        const uint16_t recType = fb_le16(h, 2);
        const uint32_t recLen = fb_le32(h, 4);
        if (recLen == 0)
            return -1;
        // A low nibble of 15 marks a container. Only its header is skipped, so its children come
        // next: one at 0 with length 100 ends at 108, and its first child is at 8.
        if ((h[0] & 0x0F) == 0x0F) {
            open.push_back({pos + 8 + recLen, recType});
            pos += 8;
            continue;
        }
        const uint16_t parent = open.empty() ? 0 : open.back().type;
        // Text counts only directly inside one of two container types; the same record types
        // elsewhere are skipped.
        if ((recType == 4000 || recType == 4008 || recType == 4026) && (parent == 4080 || parent == 4057)) {
            if (pos + 8 + recLen > len)
                return -1;
            uint64_t take = recLen;
            // Keeps the copy within the caller's 128 bytes. With 10 bytes held and a record of
            // 200, it takes 22, which reaches 32 and ends the search.
            if (*content_len + take >= 128)
                take = 32 - *content_len;
            memcpy(content + *content_len, h + 8, take);
            *content_len += static_cast<unsigned int>(take);
            // 32 bytes are the 16 units that spfname reads, so a result of 1 promises it a full
            // input.
            if (*content_len >= 32)
                return 1;
        }
        pos += 8 + static_cast<uint64_t>(recLen);
    }
}

namespace {

// A stream the naming remembers.
struct ole_stream_t {
    bool seen = false;
    uint32_t start = 0;
    uint32_t size = 0;
};

bool ole_begins(const unsigned char *text, const uint64_t count, const char *prefix) {
    const size_t n = strlen(prefix);
    return count >= n && memcmp(text, prefix, n) == 0;
}

// Takes no length, so the caller must first make sure that the text holds as many characters as
// the prefix.
bool ole_begins16(const unsigned char *text, const char *prefix) {
    for (size_t k = 0; prefix[k] != '\0'; k++)
        if (fb_le16(text, 2 * k) != static_cast<unsigned char>(prefix[k]))
            return false;
    return true;
}

// The title and the application name of a summary property set.
void ole_parse_summary(const std::vector<unsigned char> &s, const uint64_t size, const char **ext,
                       std::vector<unsigned char> &title, bool &has_title) {
    const unsigned char *d = s.data();
    // The section offset takes bytes 44 to 47, and FE FF is the byte order mark. An early return
    // here or below keeps what earlier properties already gave.
    if (size < 48 || d[0] != 0xFE || d[1] != 0xFF)
        return;
    const uint64_t section = fb_le32(d, 44);
    if (section + 8 > size)
        return;
    const uint64_t count = fb_le32(d, section + 4);
    // After an 8-byte section head comes a table with 8 bytes per property, an id and an offset.
    // The sums are 64-bit, so large values cannot wrap past the test.
    if (count == 0 || section + 8 + count * 8 > size)
        return;
    for (uint64_t i = 0; i < count; i++) {
        const uint32_t id = fb_le32(d, section + 8 + 8 * i);
        // The offset counts from the start of the section, not of the stream.
        const uint64_t at = section + fb_le32(d, section + 12 + 8 * i);
        // The type and the length of a text both come before it.
        if (at + 8 > size)
            return;
        const uint32_t type = fb_le32(d, at);
        const uint64_t n = fb_le32(d, at + 4);
        const unsigned char *text = d + at + 8;
        // Type 30 is 8-bit text with a length in bytes. Property 18 names the application and
        // property 2 is the title.
        if (type == 30) {
            if (at + 8 + n > size)
                return;
            if (id == 18) {
                if (ole_begins(text, n, "MicroStation") && n >= 12)
                    *ext = "dgn";
                else if (n >= 14 && ole_begins(text, n, "Microsoft Word"))
                    *ext = "doc";
                else if (n >= 15 && ole_begins(text, n, "Microsoft Excel")) {
                    // An "sldprt" found in the directory is kept even when the summary names
                    // Excel.
                    if (*ext == nullptr || strcmp(*ext, "sldprt") != 0)
                        *ext = "xls";
                } else if (n >= 20 && ole_begins(text, n, "Microsoft PowerPoint"))
                    *ext = "ppt";
                else if (n >= 21 && ole_begins(text, n, "Microsoft Office Word"))
                    *ext = "doc";
                else if (n == 21 && memcmp(text, "TurboCAD for Windows", 21) == 0)
                    *ext = "tcw";
                else if (n == 22 && memcmp(text, "TurboCAD pour Windows", 22) == 0)
                    *ext = "tcw";
            } else if (id == 2 && !has_title) {
                // The first title wins, and its length may include the terminator.
                title.assign(text, text + n);
                has_title = true;
            }
        } else if (type == 31) {
            // Type 31 is UTF-16 and its length counts characters, so the text takes twice as many
            // bytes.
            if (at + 8 + 2 * n > size)
                return;
            if (id == 18) {
                if (n >= 15 && ole_begins16(text, "Microsoft Excel"))
                    *ext = "et";
                else if (n >= 17 && ole_begins16(text, "Delcam PowerSHAPE"))
                    *ext = "psmodel";
                else
                    *ext = nullptr;
            }
        }
    }
}

// The summary stream read from the mini stream; false when it cannot be had.
bool ole_read_mini_stream(FILE *IN, const ole_header_t &header, const ole_fat_t &fat, const ole_stream_t &root,
                          const ole_stream_t &summary, std::vector<unsigned char> &out) {
    // The root entry's stream is the mini stream itself. Without a MiniFAT there is nothing to
    // follow, and the 1 MiB limit bounds the memory.
    if (header.csectMiniFat == 0 || root.size == 0 || root.size >= 1048576)
        return false;
    // The MiniFAT, as far as it describes the mini stream's 64-byte sectors.
    const uint64_t mini_sectors = (static_cast<uint64_t>(root.size) + 63) / 64;
    // Each 64-byte mini sector has a 4-byte entry. A mini stream of 10000 bytes has 157 of them,
    // 628 bytes, so two 512-byte sectors are read at most.
    uint64_t wanted = (mini_sectors * 4 + header.sector_size - 1) / header.sector_size;
    if (wanted > header.csectMiniFat)
        wanted = header.csectMiniFat;
    std::vector<unsigned char> minifat;
    std::vector<unsigned char> sector(header.sector_size);
    uint32_t block = header.MiniFat_block;
    for (uint64_t i = 0; i < wanted && block < fat.entries; i++) {
        if (!ole_read_at(IN, ole_sector_offset(block, header.uSectorShift), sector.data(), sector.size()) ||
            !ole_next(&fat, block, &block))
            return false;
        minifat.insert(minifat.end(), sector.begin(), sector.end());
    }
    std::vector<unsigned char> ministream;
    if (!OLE_read_stream(IN, &fat, header.uSectorShift, root.start, root.size, ministream))
        return false;
    const uint64_t minifat_entries = minifat.size() / 4;
    // Rounded up to whole mini sectors, so the 64-byte copies below fit: 100 bytes give 128.
    out.assign((static_cast<uint64_t>(summary.size) + 63) / 64 * 64, 0);
    uint32_t mini = summary.start;
    for (uint64_t done = 0; done < summary.size; done += 64) {
        // Also stops on the end mark, so a chain shorter than the stream's size fails. The loop
        // counts bytes, so a chain that loops still ends.
        if (mini >= minifat_entries)
            return false;
        const uint64_t from = static_cast<uint64_t>(mini) * 64;
        // The last mini sector may be cut off by the end of the mini stream; the rest stays zero.
        for (uint64_t k = 0; k < 64 && from + k < root.size; k++)
            out[done + k] = ministream[from + k];
        mini = fb_le32(minifat.data(), 4 * static_cast<uint64_t>(mini));
    }
    return true;
}

// The first words of a Word document's text, as UTF-8 in name (34 bytes); false when
// there are none.
bool ole_word_text(FILE *IN, const uint64_t file_size, const ole_stream_t &word, const ole_stream_t &table0,
                   const ole_stream_t &table1, char *name) {
    unsigned char fib[512];
    const uint64_t word_at = (static_cast<uint64_t>(word.start) + 1) * 512;
    if (!ole_read_at(IN, word_at, fib, sizeof(fib)))
        return false;
    const uint32_t fcClx = fb_le32(fib, 418);
    const uint32_t lcbClx = fb_le32(fib, 422);
    if (lcbClx <= 4)
        return false;
    // A flag in the document's header tells which of the two table streams belongs to the text;
    // the other may be left over in the file.
    const ole_stream_t &table = (fib[11] & 0x02) != 0 ? table1 : table0;
    if (!table.seen)
        return false;
    const uint64_t clx_at = (static_cast<uint64_t>(table.start) + 1) * 512 + fcClx;
    if (clx_at + lcbClx > file_size)
        return false;
    unsigned char clx[5];
    // A first byte of 2 marks the piece table, and its length L follows in four bytes.
    if (!ole_read_at(IN, clx_at, clx, sizeof(clx)) || clx[0] != 2)
        return false;
    const int64_t L = fb_le32(clx, 1);
    // n pieces take n + 1 positions of 4 bytes and n descriptors of 8, so L = 12n + 4. An L of 28
    // gives 2 pieces; an L below 16 gives less than 1 and is refused.
    const int64_t n = (L - 4) / 12;
    if (n < 1 || static_cast<int64_t>(lcbClx) < L - 8 * n + 9)
        return false;
    // The first piece descriptor follows the n + 1 character positions.
    unsigned char fc_bytes[4];
    // The text's offset lies 2 bytes into the descriptor. With 2 pieces that is 5 + 12 + 2 = 19
    // bytes after clx_at.
    if (!ole_read_at(IN, clx_at + 5 + 4 * static_cast<uint64_t>(n + 1) + 2, fc_bytes, sizeof(fc_bytes)))
        return false;
    const uint32_t fc = fb_le32(fc_bytes, 0);
    // Bit 30 says that the text is 8-bit, and the offset is then stored doubled: 0x40001000 means
    // 0x1000 / 2 = 0x800 from the start of the stream.
    const bool compressed = (fc & 0x40000000u) != 0;
    uint64_t text_offset = fc & 0x3FFFFFFFu;
    if (compressed)
        text_offset /= 2;
    unsigned char text[512];
    memset(text, 0, sizeof(text));
    // A short read is fine here, near the end of the file: the buffer was zeroed, and spfname
    // passes over zeros.
    if (my_fseek(IN, static_cast<int64_t>(word_at + text_offset), SEEK_SET) < 0 || fread(text, 1, sizeof(text), IN) == 0)
        return false;
    if (compressed) {
        char kept[33];
        if (spfname(0, text, kept) == 0)
            return false;
        memcpy(name, kept, sizeof(kept));
    } else {
        uint16_t kept[17];
        if (spfname(1, text, kept) == 0)
            return false;
        unicode_to_utf8(name, kept, 31);
    }
    return true;
}

} // namespace

void file_rename_doc(file_recovery_t *file_recovery) {
    FILE *IN = file_recovery->handle;
    // The file name is how the header check's "sdd" reaches this stage; OLE_ROLE_STARDRAW below
    // respects it.
    const char *ext = strstr(file_recovery->filename, ".sdd") != nullptr ? "sdd" : nullptr;
    ole_header_t header;
    ole_fat_t fat;
    if (IN == nullptr || OLE_read_header(IN, &header) < 0 ||
        OLE_load_FAT(IN, &header, file_recovery->file_size, &fat) < 0)
        return;
    std::vector<unsigned char> title;
    bool has_title = false;
    uint32_t block = header.root_start_block;
    if (block != OLE_END_OF_CHAIN && block < fat.entries) {
        ole_stream_t root, word, table0, table1, summary, powerpoint;
        std::vector<unsigned char> sector(header.sector_size);
        bool first = true;
        const uint64_t steps = fat.fat.size();
        for (uint64_t visited = 0; visited < steps && block != OLE_END_OF_CHAIN && block < fat.entries; visited++) {
            if (!ole_read_at(IN, ole_sector_offset(block, header.uSectorShift), sector.data(), sector.size()))
                return;
            for (uint32_t i = 0; i < header.sector_size / OLE_DIR_SIZE; i++) {
                const unsigned char *entry = sector.data() + i * OLE_DIR_SIZE;
                const ole_stream_t stream = {true, fb_le32(entry, 116), fb_le32(entry, 120)};
                // The very first directory entry is the root, whose start and size describe the
                // mini stream.
                if (first && i == 0)
                    root = stream;
                // Goes on to the next entry, where file_check_doc leaves the sector, so streams
                // behind an unused entry are still found.
                if (entry[66] == 0)
                    continue;
                if (i == 1 && ole_name_begins(entry, "Dgn"))
                    ext = "dgn";
                const ole_name_t *n = ole_find_name(entry);
                if (n == nullptr)
                    continue;
                // Inside this switch, break leads to the general rule below, which overwrites the
                // extension, while continue skips it. The roles with a condition of their own
                // therefore end in continue.
                switch (n->role) {
                case OLE_ROLE_TABLE0: table0 = stream; break;
                case OLE_ROLE_TABLE1: table1 = stream; break;
                case OLE_ROLE_WORD: word = stream; break;
                case OLE_ROLE_SUMMARY: summary = stream; break;
                case OLE_ROLE_POWERPOINT: powerpoint = stream; break;
                case OLE_ROLE_WORKBOOK:
                    // A weak choice: it never replaces an earlier one, and a later name may still
                    // replace it.
                    if (ext == nullptr)
                        ext = n->rename_ext;
                    continue;
                case OLE_ROLE_SECOND:
                    if (i == 1)
                        ext = n->rename_ext;
                    continue;
                case OLE_ROLE_STARDRAW:
                    if (ext == nullptr || strcmp(ext, "sdd") != 0)
                        ext = n->rename_ext;
                    continue;
                case OLE_ROLE_NONE: break;
                }
                if (n->rename_ext != nullptr)
                    ext = n->rename_ext;
            }
            first = false;
            if (!ole_next(&fat, block, &block))
                break;
        }

        // Less than 48 bytes cannot hold the header that ole_parse_summary reads, and the upper
        // limit bounds the memory.
        if (summary.seen && summary.size >= 48 && summary.size <= 1048576) {
            std::vector<unsigned char> s;
            bool have;
            // The cutoff decides where the stream lives: from that size on in normal sectors,
            // below it in the mini stream.
            if (summary.size >= header.miniSectorCutoff)
                have = OLE_read_stream(IN, &fat, header.uSectorShift, summary.start, summary.size, s);
            else
                have = ole_read_mini_stream(IN, header, fat, root, summary, s);
            // The vector is rounded up to whole sectors, so the real size is passed along for the
            // bounds tests.
            if (have)
                ole_parse_summary(s, summary.size, &ext, title, has_title);
        }

        char name[34];
        // Word comes before PowerPoint when both streams exist. Either one sets the extension
        // last, over what the summary said, even when no text could be read.
        if (word.seen) {
            if (ole_word_text(IN, file_recovery->file_size, word, table0, table1, name))
                snprintf(file_recovery->filename, 56, "%s.%s", name, "doc");
            ext = "doc";
        } else if (powerpoint.seen) {
            unsigned char content[128];
            unsigned int content_len = 0;
            uint16_t kept[17];
            // The comparison with 1 matters: on 0 or -1 the content may be incomplete, and spfname
            // would read bytes that were never filled.
            if (readContent(IN, powerpoint.start, powerpoint.size, content, &content_len) == 1 &&
                spfname(1, content, kept) != 0) {
                unicode_to_utf8(name, kept, 31);
                snprintf(file_recovery->filename, 56, "%s.%s", name, "ppt");
            }
            ext = "ppt";
        }
    }
    // A title from the summary is applied after the names taken from the text. A null ext passes
    // on that no extension was chosen.
    if (has_title)
        file_rename(file_recovery, title.data(), static_cast<int>(title.size()), 0, ext, 1);
    else
        file_rename(file_recovery, nullptr, 0, 0, ext, 1);
}

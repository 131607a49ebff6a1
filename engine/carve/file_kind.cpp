// file_kind.cpp - the evidence of a name's format and the start check, from the
// recognisers' own signatures and header checks.
#include "carve/file_kind.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "carve/candidate_check.h"
#include "carve/file_list.h"
#include "carve/filegen.h"
#include "formats/file_bytes.h"
#include "formats/file_mov.h"
#include "formats/file_mp3.h"
#include "formats/file_ogg.h"
#include "formats/file_tiff.h"

namespace file_kind_detail {

// What a header check is given from the candidate start on, as the search gives it: the
// bytes of the file's head, then zeros.
const unsigned int LOOKUP_BYTES = 65536;

// ---------------------------------------------------------------------------------------
// What the signatures alone do not tell
// ---------------------------------------------------------------------------------------
// Formats reached through fixed signatures whose ordinary files may still begin otherwise,
// so that a first cluster without any of the signatures may be their own.
const file_hint_t *const START_MAY_DIFFER[] = {
    // Streams that may begin anywhere, after leading junk or after a cut.
    &file_hint_mp3, &file_hint_mpg, &file_hint_m2ts, &file_hint_ts, &file_hint_dv, &file_hint_mxf,
    // A tag ahead of the format's own start is common.
    &file_hint_flac, &file_hint_ape,
    // Versions or variants that the signatures miss: RAR 5, LZMA Flash movies, metafiles
    // of other headers, later Pythons, Netpbm without a comment line, captures of the
    // other byte order or nanosecond stamps, DICOM without its preamble, pictures without
    // the 512-byte header or of version 1, big-endian Olympus raws, StuffIt before 5,
    // torrents whose first key is not the announce, icons of more than nine pictures,
    // older brushes and Quark documents, 64-bit Maya files, FCS other than 3.0, the
    // archive methods not listed, drawings before R13, RealMedia of other header versions,
    // wideband AMR, MATLAB version 4, compressed Blender files, plain sparse images,
    // other Parallels disks, compressed prefetch files, PKCS#12 of other lengths,
    // PostScript without "-Adobe-" and EPS with a binary preview,
    // OpenPGP of other packets, VMware descriptors and flat extents, Works spreadsheets,
    // GIMP pictures after version 2.
    &file_hint_rar, &file_hint_swf, &file_hint_wmf, &file_hint_pyc, &file_hint_pnm, &file_hint_pcap,
    &file_hint_dcm, &file_hint_pct, &file_hint_orf, &file_hint_stuffit, &file_hint_torrent,
    &file_hint_ico, &file_hint_abr, &file_hint_qxd, &file_hint_mb, &file_hint_fcs, &file_hint_lzh,
    &file_hint_dwg, &file_hint_rm, &file_hint_amr, &file_hint_mat, &file_hint_blend,
    &file_hint_filevault, &file_hint_hds, &file_hint_pf, &file_hint_pfx, &file_hint_ps,
    &file_hint_gpg, &file_hint_vmdk, &file_hint_wks, &file_hint_xcf,
    // Text of their own, or a binary form beside a text one.
    &file_hint_dxf, &file_hint_fob, &file_hint_stl, &file_hint_xml, &file_hint_plist,
    // Signatures of zeros or of a field's value rather than of the format.
    &file_hint_ecryptfs, &file_hint_hm, &file_hint_prc, &file_hint_z2d,
    // File-system structures, volume images and cache records, not files of a kind.
    &file_hint_fat, &file_hint_ext2_fs, &file_hint_xfs, &file_hint_http,
};

// Of the formats above, those whose start, even where their check accepts it, says
// nothing of the file: zeros, a field's value, structures that any file may hold.
const file_hint_t *const START_TELLS_NOTHING[] = {
    &file_hint_ecryptfs, &file_hint_hm, &file_hint_prc, &file_hint_z2d,
    &file_hint_fat, &file_hint_ext2_fs, &file_hint_xfs, &file_hint_http,
};

// The shortest signature whose start, accepted by its check, tells a format whose files
// may begin otherwise.
const uint32_t LOOSE_SIGNATURE_MIN = 4;

// Extensions that unrelated programs give their own files, whatever the recogniser of
// the same name finds.
const char *const SHARED_EXTENSIONS[] = {
    "ab",  "all", "asm", "bin", "cdr", "cpi", "dat", "db",  "dgn", "dmp",  "drw", "dta", "dump", "fbk",
    "fdb", "frm", "fs",  "gam", "gpx", "hdf", "hdr", "idf", "idx", "iff",  "info", "key", "map", "mdf",
    "mdl", "mp",  "mpl", "pcb", "pds", "plt", "prd", "prt", "pub", "raw",  "reg", "res", "sav", "save",
    "ses", "tpl", "win", "xpt",
};

// Text kinds: what the text recognisers find and what users keep as text. Not ".log":
// logs are often cut or padded with zeros where a crash left them.
const char *const TEXT_EXTENSIONS[] = {
    "txt",  "text", "md",   "markdown", "rst",  "csv",  "tsv", "json", "xml",  "xsl",  "xslt", "xsd",
    "dtd",  "html", "htm",  "xhtml",    "shtml", "svg", "css", "js",   "ini",  "inf",  "cfg",  "conf",
    "properties", "yaml", "yml", "toml", "c",   "h",    "cc",  "cpp",  "cxx",  "hpp",  "hxx",  "java",
    "cs",   "go",   "rs",   "py",       "pl",   "pm",   "rb",  "php",  "asp",  "aspx", "jsp",  "sh",
    "bash", "bat",  "cmd",  "ps1",      "vbs",  "vb",   "sql", "tex",  "bib",  "ldif", "vcf",  "ics",
    "m3u",  "m3u8", "srt",  "vtt",      "nfo",  "lst",  "diff", "patch", "rtf", "eml", "emlx", "mbox",
    "url",  "cue",  "lyx",  "ly",       "kml",  "smil", "fb2", "xmp",  "rpp",  "wpl",
};

// The formats whose files the candidate check reads whole (candidate_check.cpp's
// The formats whose files the candidate check reads whole (candidate_check.cpp's
// whole-file checks: JPEG, PNG, ZIP, PDF, GIF, MP4/MOV, Ogg, FLAC and MP3), with the
// extensions they vouch for (all the recogniser's when none are given: MNG and JNG have a
// check of their size only, and a JPEG 2000 file found by the movie recogniser has no check).
struct whole_format {
    const file_hint_t *hint;
    const char *extensions;
};
const whole_format WHOLE_FORMATS[] = {
    {&file_hint_jpg, nullptr},
    {&file_hint_png, "png"},
    {&file_hint_zip, nullptr},
    {&file_hint_pdf, nullptr},
    {&file_hint_gif, nullptr},
    {&file_hint_mov, "mp4 m4v m4a m4p m4b mov qt 3gp 3g2"},
    {&file_hint_ogg, nullptr},
    {&file_hint_flac, nullptr},
    {&file_hint_mp3, nullptr},
};

// The extensions a recogniser's checks give the files they find, beside its record's, the
// few that users meet for its files without any check giving them, and the three letters
// a short name keeps of the longer ones (".WEB" of a .webp, ".JPE" of a .jpeg, ".TIF" of a
// .tiff, ".MPE" of a .mpeg, ".DOC" of a .docx; ".HTM" is a text's).
struct named_format {
    const file_hint_t *hint;
    const char *extensions; // space-separated, lower case
};
const named_format EXTENSIONS[] = {
    {&file_hint_a, "deb"},
    {&file_hint_aif, "iff aiff aifc"},
    {&file_hint_amd, "amt atd att"},
    {&file_hint_asf, "wma wmv"},
    {&file_hint_bz2, "tbz tbz2"},
    {&file_hint_cdt, "cdl cdd"},
    {&file_hint_djv, "djvu"},
    {&file_hint_doc, "albm amb apr camrec db dgn doc dot emb et fla ipt jnb max mdb mpp msg msi mws "
                     "p65 pot pps ppt psmodel pub qbb qpw rvt sda sdc sdd sdv sdw sldprt snt tcw vsd "
                     "wdb wps xla xlr xls xlt"},
    {&file_hint_elf, "so ko o"},
    {&file_hint_exe, "dll"},
    {&file_hint_fp7, "fp12"},
    {&file_hint_gm6, "gm6 gm81 gmk"},
    {&file_hint_gp5, "gp4"},
    {&file_hint_gpg, "pgp"},
    {&file_hint_gz, "als kmy pvp rdata tgz xoj"},
    {&file_hint_hdr, "cab"},
    {&file_hint_icc, "icm"},
    {&file_hint_jpg, "jpeg jpe jfif thm"},
    {&file_hint_lxo, "lwo"},
    {&file_hint_m2ts, "m2t mts tod ts"},
    {&file_hint_mb, "mp"},
    {&file_hint_mid, "midi"},
    {&file_hint_mkv, "mka mk3d webm"},
    {&file_hint_mov, "3g2 3gp jp2 m4a m4b m4p m4v mp4 qt"},
    {&file_hint_mysql, "frm"},
    {&file_hint_ogg, "oga ogv opus spx"},
    {&file_hint_pdf, "ai"},
    {&file_hint_png, "jng mng"},
    {&file_hint_ps, "ai eps"},
    {&file_hint_pst, "dbx ost wab"},
    {&file_hint_ptf, "ptx"},
    {&file_hint_qbb, "qbmb qbw"},
    {&file_hint_qxd, "qxp"},
    {&file_hint_riff, "aep agn ani avi cda cdr cpr idf mdl mid qcp wav webp web"},
    {&file_hint_sqlite, "sqlite3"},
    {&file_hint_mpg, "mpeg mpe"},
    {&file_hint_tiff, "tiff 3fr arw cr2 dcr dng erf mef nef nrw pef sr2 srw"},
    {&file_hint_ttf, "otf ttc"},
    {&file_hint_wdp, "hdp jxr"},
    {&file_hint_wld, "map plr"},
    {&file_hint_x4a, "x4g x4p x4s"},
    {&file_hint_woff, "woff2"},
    {&file_hint_xz, "txz"},
    {&file_hint_zip, "docx docm dotx dotm xlsx xlsm xltx xltm pptx pptm potx ppsx vsdx odt ott ods ots "
                     "odp otp odg otg epub jar apk xpi kmz kra ora sh3d pages notebook mmap xrns sxc "
                     "sxd sxi sxw"},
    // A short name's extension stands for the longer ones it was cut from: "DOC" for a
    // .docx too.
    {&file_hint_zip, "doc"},
};

// ---------------------------------------------------------------------------------------
// The private index
// ---------------------------------------------------------------------------------------
struct signature {
    uint32_t offset;
    uint32_t length;
    const unsigned char *value; // the recogniser's constant bytes
    header_check_t check;
    file_stat_t *stat;
};

struct format {
    const file_hint_t *hint;
    std::vector<signature> signatures; // in the registration order (offset, then bytes)
    file_evidence evidence = EVIDENCE_NONE; // EVIDENCE_NONE, _START or _WHOLE
    const char *whole_extensions = nullptr; // when EVIDENCE_WHOLE: those vouched for (NULL: all)
};

// Kinds of a language whose files begin with one of a few starts, though their
// recognisers' signatures are narrower (a recogniser finds a PostScript document by its
// "%!PS-Adobe-" comments), or else read as text: the program text of the language. A first
// cluster that neither begins so nor reads as text is another file's.
struct language_start {
    const char *extensions; // space-separated, lower case
    std::vector<std::string> starts;
};
const language_start LANGUAGE_STARTS[] = {
    // PostScript: a comment ("%!" for a document); after a Ctrl-D, as drivers send it; a
    // printer job's PJL escape; the binary header of a DOS EPS file.
    {"ps eps", {"%", "\x04%", "\x1b%-12345X", "\xc5\xd0\xd3\xc6"}},
};

struct kind {
    std::vector<const format *> formats;
    file_evidence evidence = EVIDENCE_NONE;
    const language_start *language = nullptr; // the starts its files begin with, or text
    // Below EVIDENCE_START: whether a start that one of the formats' checks accepts still
    // shows the file (not for an extension that unrelated programs use).
    bool loose_present = false;
};

struct catalogue {
    std::vector<file_stat_t> stats; // one per format, the record the signatures point at
    std::deque<format> formats;
    std::unordered_map<std::string, kind> kinds;
};

bool listed(const file_hint_t *hint, const file_hint_t *const *list, const size_t n) {
    for (size_t i = 0; i < n; i++)
        if (list[i] == hint)
            return true;
    return false;
}

bool listed(const std::string &text, const char *const *list, const size_t n) {
    for (size_t i = 0; i < n; i++)
        if (text == list[i])
            return true;
    return false;
}

// Calls f on each word of a space-separated list.
template <typename F> void each_word(const char *words, F f) {
    while (words != nullptr && *words != '\0') {
        while (*words == ' ')
            words++;
        const char *end = words;
        while (*end != '\0' && *end != ' ')
            end++;
        if (end > words)
            f(std::string(words, end));
        words = end;
    }
}

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

// A record's extension that can be a file name's ("tx?", "mov/mdat", "gm*" cannot).
bool plain_extension(const char *e) {
    if (e == nullptr || *e == '\0')
        return false;
    for (; *e != '\0'; e++)
        if (!((*e >= 'a' && *e <= 'z') || (*e >= 'A' && *e <= 'Z') || (*e >= '0' && *e <= '9') || *e == '_'))
            return false;
    return true;
}

// The recogniser's signatures, registered into a list of this thread's own.
std::vector<signature> signatures_of(const file_hint_t *hint, file_stat_t *stat) {
    std::vector<signature> out;
    struct mv_list_head list;
    INIT_MV_LIST_HEAD(&list);
    set_header_check_sink(&list);
    hint->register_header_check(stat);
    set_header_check_sink(nullptr);
    struct mv_list_head *pos, *next;
    mv_list_for_each_safe(pos, next, &list) {
        file_check_t *fc = mv_list_entry(pos, file_check_t, list);
        out.push_back({fc->offset, fc->length, fc->value, fc->header_check, fc->file_stat});
        mv_list_del(pos);
        free(fc);
    }
    return out;
}

// The evidence of a format by its signatures and the lists above.
void judge(format &f) {
    const size_t lacking = sizeof(START_MAY_DIFFER) / sizeof(START_MAY_DIFFER[0]);
    // A stream whose files may begin otherwise but that has a whole-file check is judged
    // by it: a file of it that begins otherwise is not one its check can read.
    bool whole = false;
    for (const whole_format &w : WHOLE_FORMATS)
        whole = whole || w.hint == f.hint;
    if (f.signatures.empty() || f.hint->recover != 1 || (!whole && listed(f.hint, START_MAY_DIFFER, lacking)))
        return;
    for (const signature &s : f.signatures)
        // A single byte is text's or a scan's; a start beyond the head cannot be read.
        if (s.length < 2 || (uint64_t)s.offset + s.length > START_SIGNATURE_BYTES)
            return;
    f.evidence = EVIDENCE_START;
    for (const whole_format &w : WHOLE_FORMATS)
        if (w.hint == f.hint) {
            f.evidence = EVIDENCE_WHOLE;
            f.whole_extensions = w.extensions;
        }
}

// What format f vouches for of a file named with extension.
file_evidence evidence_for(const format &f, const std::string &extension) {
    if (f.evidence != EVIDENCE_WHOLE || f.whole_extensions == nullptr)
        return f.evidence;
    bool whole = false;
    each_word(f.whole_extensions, [&](const std::string &e) { whole = whole || e == extension; });
    return whole ? EVIDENCE_WHOLE : EVIDENCE_START;
}

catalogue *build() {
    catalogue *c = new catalogue();
    std::vector<const file_hint_t *> hints;
    for (const file_enable_t *row = list_file_enable; row->file_hint != nullptr; row++) {
        const file_hint_t *h = row->file_hint;
        // Not the user's signatures (read from a file each build, of any extension), nor
        // the recognisers whose registration writes tables of their own that a search's
        // build may be writing meanwhile: text (by extension below) and GSM frames.
        if (h == &file_hint_sig || h == &file_hint_txt || h == &file_hint_fasttxt || h == &file_hint_gsm ||
            h->register_header_check == nullptr || h->recover != 1)
            continue;
        hints.push_back(h);
    }
    c->stats.resize(hints.size() + 1);
    for (size_t i = 0; i < hints.size(); i++) {
        file_stat_t *stat = &c->stats[i];
        stat->file_hint = hints[i];
        format f;
        f.hint = hints[i];
        f.signatures = signatures_of(hints[i], stat);
        judge(f);
        c->formats.push_back(std::move(f));
    }
    c->stats[hints.size()].file_hint = nullptr;

    std::unordered_map<const file_hint_t *, const format *> by_hint;
    for (const format &f : c->formats)
        by_hint[f.hint] = &f;
    auto give = [&](const std::string &extension, const format *f) {
        std::vector<const format *> &v = c->kinds[lower(extension)].formats;
        for (const format *g : v)
            if (g == f)
                return;
        v.push_back(f);
    };
    for (const format &f : c->formats)
        if (plain_extension(f.hint->extension))
            give(f.hint->extension, &f);
    for (const named_format &n : EXTENSIONS) {
        const auto f = by_hint.find(n.hint);
        if (f != by_hint.end())
            each_word(n.extensions, [&](const std::string &e) { give(e, f->second); });
    }
    for (const char *e : TEXT_EXTENSIONS)
        c->kinds[e];

    const size_t shared = sizeof(SHARED_EXTENSIONS) / sizeof(SHARED_EXTENSIONS[0]);
    const size_t texts = sizeof(TEXT_EXTENSIONS) / sizeof(TEXT_EXTENSIONS[0]);
    for (auto &[extension, k] : c->kinds) {
        bool fixed = false, loose = false;
        file_evidence weakest = EVIDENCE_WHOLE;
        for (const format *f : k.formats) {
            const file_evidence e = evidence_for(*f, extension);
            if (e == EVIDENCE_NONE)
                loose = true;
            else
                fixed = true;
            if (e < weakest)
                weakest = e;
        }
        k.loose_present = !k.formats.empty() && !listed(extension, SHARED_EXTENSIONS, shared);
        if (listed(extension, SHARED_EXTENSIONS, shared))
            k.evidence = EVIDENCE_NONE;
        else if (listed(extension, TEXT_EXTENSIONS, texts))
            k.evidence = fixed ? EVIDENCE_NONE : EVIDENCE_TEXT;
        else
            k.evidence = k.formats.empty() || loose ? EVIDENCE_NONE : weakest;
    }
    for (const language_start &l : LANGUAGE_STARTS)
        each_word(l.extensions, [&](const std::string &e) {
            kind &k = c->kinds[e];
            k.language = &l;
            if (k.evidence < EVIDENCE_START)
                k.evidence = EVIDENCE_START;
        });
    return c;
}

// Built on the first ask, kept for the life of the process.
const catalogue &the_catalogue() {
    static const catalogue *c = build();
    return *c;
}

// The kind of name's extension (after the last dot of its last component, unless that dot
// begins it), or NULL. An AppleDouble file ("._" and another file's name) has none.
const kind *kind_of(const char *name) {
    if (name == nullptr)
        return nullptr;
    const char *base = name;
    for (const char *p = name; *p != '\0'; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    if (base[0] == '.' && base[1] == '_')
        return nullptr;
    const char *dot = strrchr(base, '.');
    if (dot == nullptr || dot == base || dot[1] == '\0')
        return nullptr;
    const catalogue &c = the_catalogue();
    const auto k = c.kinds.find(lower(dot + 1));
    return k != c.kinds.end() ? &k->second : nullptr;
}

// ---------------------------------------------------------------------------------------
// The size a start places the file's bytes within
// ---------------------------------------------------------------------------------------
// Directories one start check walks at most, and values of a strip or tile list it reads.
const unsigned int TIFF_HEAD_IFDS = 16;
const unsigned int TIFF_HEAD_VALUES = 1024;

// A TIFF structure within a head, in its byte order.
struct tiff_head {
    const unsigned char *bytes;
    uint64_t length;
    int be;
    uint64_t inside = 0;
    uint64_t end = 0;

    bool holds(const uint64_t offset, const uint64_t n) const { return offset <= length && n <= length - offset; }
    void at(const uint64_t offset) {
        if (offset + 1 > inside)
            inside = offset + 1;
    }
    void until(const uint64_t offset) {
        if (offset > end)
            end = offset;
    }
};

// A strip or tile list of one directory: its entry's type and count, and where its value
// field lies in the head.
struct tiff_values {
    unsigned int type = 0;
    uint32_t count = 0;
    uint64_t field = 0;
    bool present = false;

    bool inline_values() const { return static_cast<uint64_t>(type2size(type)) * count <= 4; }
    // Where the values lie in the head (the value field itself or the list it points at),
    // or false when they lie past it.
    bool where(const tiff_head &t, uint64_t *offset) const {
        *offset = inline_values() ? field : fb_u32(t.bytes, field, t.be);
        return t.holds(*offset, static_cast<uint64_t>(type2size(type)) * count);
    }
    uint64_t value(const tiff_head &t, const uint64_t offset, const uint32_t i) const {
        return type == 3 ? fb_u16(t.bytes, offset + 2 * static_cast<uint64_t>(i), t.be)
                         : fb_u32(t.bytes, offset + 4 * static_cast<uint64_t>(i), t.be);
    }
};

// The bytes of one directory's strips (or tiles): each one that holds bytes begins inside
// the file and ends within it; a list kept apart from its entry lies within it.
void tiff_strips(tiff_head &t, const tiff_values &offsets, const tiff_values &counts) {
    if (!offsets.present || (offsets.type != 3 && offsets.type != 4) || offsets.count == 0)
        return;
    const bool paired = counts.present && (counts.type == 3 || counts.type == 4) && counts.count == offsets.count;
    for (const tiff_values *list : {&offsets, paired ? &counts : nullptr})
        if (list != nullptr && !list->inline_values())
            t.until(static_cast<uint64_t>(fb_u32(t.bytes, list->field, t.be)) +
                    static_cast<uint64_t>(type2size(list->type)) * list->count);
    uint64_t at_offsets = 0, at_counts = 0;
    if (!offsets.where(t, &at_offsets))
        return;
    const bool counted = paired && counts.where(t, &at_counts);
    const uint32_t n = offsets.count < TIFF_HEAD_VALUES ? offsets.count : TIFF_HEAD_VALUES;
    for (uint32_t i = 0; i < n; i++) {
        const uint64_t start = offsets.value(t, at_offsets, i);
        const uint64_t bytes = counted ? counts.value(t, at_counts, i) : 0;
        // No bytes (a strip never written) or the marker of a missing one: nothing placed.
        if (start == 0xFFFFFFFF || (counted ? bytes == 0 : start == 0))
            continue;
        t.at(start);
        t.until(start + bytes);
    }
}

} // namespace file_kind_detail

void tiff_head_extent(const unsigned char *head, const size_t length, uint64_t *inside, uint64_t *end) {
    using namespace file_kind_detail;
    *inside = 0;
    *end = 0;
    if (head == nullptr || length < 8 || !((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')))
        return;
    tiff_head t{head, length, head[0] == 'M'};
    // The directories to read: (offset, whether its next-IFD link is followed). Only the
    // chain of IFD0 is followed: a SubIFD's or Exif IFD's link is not always kept as zero.
    uint64_t queue[TIFF_HEAD_IFDS];
    bool chained[TIFF_HEAD_IFDS];
    unsigned int queued = 0;
    auto ask = [&](const uint64_t offset, const bool chain) {
        t.at(offset);
        for (unsigned int i = 0; i < queued; i++)
            if (queue[i] == offset)
                return;
        if (queued < TIFF_HEAD_IFDS && offset >= 8) {
            queue[queued] = offset;
            chained[queued++] = chain;
        }
    };
    ask(fb_u32(head, 4, t.be), true);
    for (unsigned int q = 0; q < queued; q++) {
        const uint64_t ifd = queue[q];
        if (!t.holds(ifd, 2))
            continue;
        const uint64_t n = fb_u16(head, ifd, t.be);
        uint64_t within = 0; // the entries that lie in the head
        while (within < n && t.holds(ifd + 2 + 12 * within, 12))
            within++;
        // Bytes that are not a directory (a raw picture's data that a SubIFD entry points
        // at, as some raws do) tell nothing: every entry must have a type.
        bool typed = n != 0;
        for (uint64_t k = 0; k < within; k++) {
            const unsigned int type = fb_u16(head, ifd + 2 + 12 * k + 2, t.be);
            typed = typed && type >= 1 && type <= 18;
        }
        if (!typed)
            continue;
        tiff_values strips, strip_counts, tiles, tile_counts;
        for (uint64_t k = 0; k < within; k++) {
            const uint64_t entry = ifd + 2 + 12 * k;
            const unsigned int tag = fb_u16(head, entry, t.be);
            const unsigned int type = fb_u16(head, entry + 2, t.be);
            const uint32_t count = fb_u32(head, entry + 4, t.be);
            tiff_values *list = tag == TIFF_TAG_STRIPOFFSETS     ? &strips
                                : tag == TIFF_TAG_STRIPBYTECOUNTS ? &strip_counts
                                : tag == TIFF_TAG_TILEOFFSETS     ? &tiles
                                : tag == TIFF_TAG_TILEBYTECOUNTS  ? &tile_counts
                                                                  : nullptr;
            if (list != nullptr) {
                list->type = type;
                list->count = count;
                list->field = entry + 8;
                list->present = true;
                continue;
            }
            // The SubIFDs and the Exif IFD: a LONG (or IFD) offset each.
            if ((tag != TIFF_TAG_SUBIFD && tag != TIFF_TAG_EXIFIFD) || (type != 4 && type != 13) || count == 0)
                continue;
            if (count == 1) {
                ask(fb_u32(head, entry + 8, t.be), false);
                continue;
            }
            const uint64_t values = fb_u32(head, entry + 8, t.be);
            t.until(values + 4 * static_cast<uint64_t>(count));
            const uint32_t m = count < TIFF_HEAD_IFDS ? count : TIFF_HEAD_IFDS;
            if (t.holds(values, 4 * static_cast<uint64_t>(m)))
                for (uint32_t i = 0; i < m; i++)
                    ask(fb_u32(head, values + 4 * static_cast<uint64_t>(i), t.be), false);
        }
        tiff_strips(t, strips, strip_counts);
        tiff_strips(t, tiles, tile_counts);
        const uint64_t link = ifd + 2 + 12 * n;
        if (chained[q] && within == n && t.holds(link, 4)) {
            const uint64_t next = fb_u32(head, link, t.be);
            if (next != 0)
                ask(next, true);
        }
    }
    *inside = t.inside;
    *end = t.end;
}

namespace file_kind_detail {

// Whether the start that hint's check accepted (found) places the file's bytes past size.
bool placed_past(const file_hint_t *hint, const file_recovery_t &found, const unsigned char *head,
                 const size_t length, const uint64_t size) {
    if (size == START_SIZE_UNKNOWN)
        return false;
    const auto beyond = [size](const uint64_t needed) { return needed > size && needed - size > START_SIZE_SLACK; };
    if (found.file_check == &file_check_size || found.file_check == &file_check_size_min ||
        found.file_check == &file_check_mov || found.file_check == &file_check_ogg ||
        found.file_check == &file_check_mp3)
        // A format's largest size is what its check takes when the header gives none.
        return beyond(found.calculated_file_size) &&
               (hint->max_filesize == 0 || found.calculated_file_size < hint->max_filesize);
    if (found.file_check == &file_check_tiff) {
        uint64_t inside = 0, end = 0;
        tiff_head_extent(head, length, &inside, &end);
        return inside > size || beyond(end);
    }
    return false;
}

// The header checks' buffer of this thread: zeros but while a start check runs.
unsigned char *lookup_buffer() {
    thread_local std::vector<unsigned char> buffer(LOOKUP_BYTES, 0);
    return buffer.data();
}

} // namespace file_kind_detail

using namespace file_kind_detail;

file_evidence file_kind_evidence(const char *name) {
    const kind *k = kind_of(name);
    return k != nullptr ? k->evidence : EVIDENCE_NONE;
}

namespace file_kind_detail {

// What f's signatures show of the head in buffer (n bytes of it given, zeros after): true
// when one lies there and its check accepts the start (one that places the file's bytes
// past size does not count); *undecided set when a signature reaches past the head or lies
// there but its check refuses it. Only signatures of at least min_length bytes are looked at.
bool shows(const format &f, const unsigned char *buffer, const size_t n, const uint64_t size, bool *undecided,
           const uint32_t min_length = 0) {
    for (const signature &s : f.signatures) {
        if (s.length < min_length)
            continue;
        if ((uint64_t)s.offset + s.length > n) {
            *undecided = true;
            continue;
        }
        if (memcmp(buffer + s.offset, s.value, s.length) != 0)
            continue;
        file_recovery_t none;
        file_recovery_t found;
        none.blocksize = 512;
        found.blocksize = 512;
        reset_file_recovery(&none);
        reset_file_recovery(&found);
        if (s.check(buffer, LOOKUP_BYTES, 0, &none, &found) != 0) {
            // A larger file's start: another file's, unless another check says otherwise.
            if (placed_past(f.hint, found, buffer, n, size))
                continue;
            return true;
        }
        *undecided = true; // its bytes, refused: perhaps a file the check is strict about
    }
    return false;
}

// Runs judge over the head copied into this thread's lookup buffer, under the recognisers'
// lock (the header checks keep state of their own, which a check of a written file on
// another thread may be using), and clears the buffer again.
template <typename Judge> auto with_head(const unsigned char *head, const size_t length, Judge judge) {
    const size_t n = length < START_SIGNATURE_BYTES ? length : START_SIGNATURE_BYTES;
    const std::lock_guard<std::recursive_mutex> hold(carve_recognisers_lock());
    unsigned char *buffer = lookup_buffer();
    memcpy(buffer, head, n);
    const auto result = judge(buffer, n);
    memset(buffer, 0, n);
    return result;
}

} // namespace file_kind_detail

start_mark file_kind_start(const char *name, const unsigned char *head, const size_t length, const uint64_t size) {
    const kind *k = kind_of(name);
    if (k == nullptr || head == nullptr || length < START_SIGNATURE_MIN)
        return START_NO_SIGNATURE;
    if (k->language != nullptr && k->evidence == EVIDENCE_START) {
        for (const std::string &start : k->language->starts)
            if (length >= start.size() && memcmp(head, start.data(), start.size()) == 0)
                return START_PRESENT;
        text_reader text;
        return text.feed(head, length) && text.reads() ? START_NO_SIGNATURE : START_ABSENT;
    }
    const bool fixed = k->evidence == EVIDENCE_START || k->evidence == EVIDENCE_WHOLE;
    if (!fixed && !k->loose_present)
        return START_NO_SIGNATURE;
    return with_head(head, length, [&](const unsigned char *buffer, const size_t n) {
        bool undecided = false;
        const size_t quiet = sizeof(START_TELLS_NOTHING) / sizeof(START_TELLS_NOTHING[0]);
        for (const format *f : k->formats) {
            // A format whose files may begin otherwise shows its file only by a start that
            // is there: its absence says nothing.
            if (!fixed && listed(f->hint, START_TELLS_NOTHING, quiet))
                continue;
            if (shows(*f, buffer, n, size, &undecided, fixed || f->evidence != EVIDENCE_NONE ? 0 : LOOSE_SIGNATURE_MIN))
                return START_PRESENT;
        }
        return fixed && !undecided ? START_ABSENT : START_NO_SIGNATURE;
    });
}

start_mark file_kind_shown(const unsigned char *head, const size_t length, const uint64_t size,
                           file_evidence *evidence) {
    if (evidence != nullptr)
        *evidence = EVIDENCE_NONE;
    if (head == nullptr || length < START_SIGNATURE_MIN)
        return START_NO_SIGNATURE;
    const catalogue &c = the_catalogue();
    const format *seen = with_head(head, length, [&](const unsigned char *buffer, const size_t n) {
        const format *best = nullptr;
        for (const format &f : c.formats) {
            if (f.evidence < EVIDENCE_START || (best != nullptr && f.evidence <= best->evidence))
                continue;
            bool undecided = false;
            if (shows(f, buffer, n, size, &undecided))
                best = &f;
        }
        return best;
    });
    if (seen == nullptr)
        return START_NO_SIGNATURE;
    if (evidence != nullptr)
        *evidence = seen->evidence;
    return START_PRESENT;
}

void file_kind_install(void) {
    start_source source;
    source.evidence = file_kind_evidence;
    source.start = file_kind_start;
    source.shown = file_kind_shown;
    set_start_source(source);
}

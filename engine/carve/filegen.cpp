// filegen.cpp - the signature index, the file record reset and the helpers shared by the
// format units.
#include "carve/filegen.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/log.h"
#include "winapi.h"

// Turns format registrations into the signature index that the lookup reads, and holds the helpers
// that format units call on a file being carved. init_file_stats() runs the enabled units'
// registration functions, whose signatures pass through register_header_check() into a sorted
// list, then into offset nodes, and at last into the packed arrays behind header_index.
// free_header_check() undoes that and has to run before another build, since a build adds to the
// nodes already there. The helpers work on a file_recovery_t, where a file_size of 0 means
// rejected. The index and offset_skipped_header are process-wide state without locking here; only
// the registration sink is per thread.
file_check_list_t file_check_list = {{}, MV_LIST_HEAD_INIT(file_check_list.list), 0};
MV_LIST_HEAD(file_check_plist);
uint64_t offset_skipped_header = 0;
header_index_t header_index = {0, nullptr, nullptr, nullptr, nullptr};

namespace {
// Per thread, so a thread that builds a private index diverts its own registrations while other
// threads still feed file_check_plist.
thread_local struct mv_list_head *header_check_sink = nullptr;
} // namespace

// Closes no handle and frees no linked blocks: whatever the record still holds must be released or
// taken over first, or its pointers are lost.
void reset_file_recovery(file_recovery_t *file_recovery) {
    const uint32_t blocksize = file_recovery->blocksize;
    std::memset(file_recovery, 0, sizeof(*file_recovery));
    // An empty list is a head that points to itself. The zeros left by memset would be null links,
    // and the first walk or insertion would follow them.
    INIT_MV_LIST_HEAD(&file_recovery->location.list);
    file_recovery->blocksize = blocksize;
}

// ---------------------------------------------------------------------------------------
// Signature index
// ---------------------------------------------------------------------------------------
namespace {

// Order of signatures in the registration list and inside a bucket: ascending offset (as
// a signed 32-bit difference), then ascending bytes over the shorter length, then the
// longer first.  Negative when a goes before b.
int signature_cmp(const struct mv_list_head *a, const struct mv_list_head *b) {
    const file_check_t *na = mv_list_entry(const_cast<struct mv_list_head *>(a), file_check_t, list);
    const file_check_t *nb = mv_list_entry(const_cast<struct mv_list_head *>(b), file_check_t, list);
    // The unsigned subtraction wraps and the cast brings the sign back: offsets 4 and 10 give
    // 0xFFFFFFFA, which is -6, so a goes first.
    const int32_t diff = static_cast<int32_t>(na->offset - nb->offset);
    if (diff != 0)
        return diff < 0 ? -1 : 1;
    // Only the shorter length is compared, as reading on would pass the end of one value.
    const int res = std::memcmp(na->value, nb->value, std::min(na->length, nb->length));
    if (res != 0)
        return res;
    // One value is a prefix of the other here. The longer goes first so that the more specific
    // signature is asked before the general one: 50 4B 03 04 stands before 50 4B.
    if (na->length > nb->length)
        return -1;
    return na->length < nb->length ? 1 : 0;
}

// Makes an unlinked node with 256 empty buckets. Each bucket head needs its own initialisation
// because signatures are linked straight into it.
file_check_list_t *new_check_node(const uint32_t offset) {
    file_check_list_t *node = static_cast<file_check_list_t *>(MALLOC(sizeof(file_check_list_t)));
    for (unsigned int i = 0; i < 256; i++)
        INIT_MV_LIST_HEAD(&node->file_checks[i].list);
    node->offset = offset;
    return node;
}

} // namespace

// Makes a node for file_check_new at its offset and links it before pos.
static void file_check_add_tail(file_check_t *file_check_new, struct mv_list_head *pos) {
    file_check_list_t *node = new_check_node(file_check_new->offset);
    // The node sits at the signature's own offset, so the byte that picks the bucket is value[0].
    // This is why a signature needs a length of at least 1.
    mv_list_add_tail(&file_check_new->list, &node->file_checks[file_check_new->value[0]].list);
    // Adding at the tail relative to pos links the node just before pos. With the list's head as
    // pos that is the end of the list.
    mv_list_add_tail(&node->list, pos);
}

// Keeps the value and file_stat pointers without copying what they point to, so both must outlive
// the index. The new record belongs to the list it is linked into.
void register_header_check(const unsigned int offset, const void *value,
                           const unsigned int length, header_check_t header_check,
                           file_stat_t *file_stat) {
    file_check_t *file_check_new = static_cast<file_check_t *>(MALLOC(sizeof(file_check_t)));
    file_check_new->value = static_cast<const unsigned char *>(value);
    file_check_new->length = length;
    file_check_new->offset = offset;
    // The lookup's probe: the last byte that is not zero, else the last byte.
    const unsigned char *bytes = file_check_new->value;
    // For 00 00 01 BA 00 the scan starts at index 4, passes the zero and stops at BA, so probe is
    // 3. A value made of zeros keeps its last index.
    unsigned int probe = length > 0 ? length - 1 : 0;
    for (unsigned int i = length; i-- > 0;)
        if (bytes[i] != 0) {
            probe = i;
            break;
        }
    file_check_new->probe = probe;
    file_check_new->header_check = header_check;
    file_check_new->file_stat = file_stat;
    // The order matters later: init_file_stats() takes signatures from the tail and relies on
    // finding the highest offset there.
    mv_list_add_sorted(&file_check_new->list,
                       header_check_sink != nullptr ? header_check_sink : &file_check_plist,
                       signature_cmp);
}

// The list must be initialised beforehand. free_header_check() doesn't visit it, so the records
// gathered there are its owner's to free.
void set_header_check_sink(struct mv_list_head *sink) { header_check_sink = sink; }

// Places one signature into the index: into the first node at or above its offset that
// lies inside it, else into a new node of its own.
static void index_header_check(file_check_t *file_check_new) {
    // Summed in 64 bits so that an offset near the 32-bit limit can't wrap to a small end.
    const uint64_t sig_end = static_cast<uint64_t>(file_check_new->offset) + file_check_new->length;
    struct mv_list_head *pos;
    mv_list_for_each(pos, &file_check_list.list) {
        file_check_list_t *node = mv_list_entry(pos, file_check_list_t, list);
        // A node below the signature's offset tests a byte that isn't part of the signature, so it
        // can't file it.
        if (node->offset < file_check_new->offset)
            continue;
        if (node->offset < sig_end) {
            // The two tests above keep this index between 0 and length - 1.
            const unsigned char key = file_check_new->value[node->offset - file_check_new->offset];
            mv_list_add_sorted(&file_check_new->list, &node->file_checks[key].list, signature_cmp);
            return;
        }
        // This is the first node at or above the offset and it lies past the signature. Linking
        // before it keeps the nodes ascending, which lets the lookup stop at the first offset
        // outside its buffer.
        file_check_add_tail(file_check_new, pos);
        return;
    }
    file_check_add_tail(file_check_new, &file_check_list.list);
}

namespace {

// The storage of header_index.
struct packed_index {
    std::vector<uint32_t> offsets;
    std::vector<uint64_t> present;
    std::vector<uint32_t> first;
    std::vector<header_index_entry_t> entries;
};
// Owns the arrays that header_index points into, so any change to these vectors can leave those
// pointers dangling.
packed_index packed;

void clear_packed_index() {
    // The pointers go before the storage they refer to. With entries null, header_check_lookup()
    // walks the lists instead.
    header_index = {0, nullptr, nullptr, nullptr, nullptr};
    packed = packed_index();
}

// Packs the lists as they stand, node by node and bucket by bucket in their order.
void pack_index() {
    // The loops below only append, so leftovers of an earlier build would shift each node's
    // position in the arrays.
    clear_packed_index();
    struct mv_list_head *node_pos;
    mv_list_for_each(node_pos, &file_check_list.list) {
        const file_check_list_t *node = mv_list_entry(node_pos, file_check_list_t, list);
        packed.offsets.push_back(node->offset);
        uint64_t bits[4] = {0, 0, 0, 0};
        for (unsigned int b = 0; b < 256; b++) {
            // Recorded before the bucket's entries are added, so an empty bucket starts where the
            // next one does and its range is empty.
            packed.first.push_back(static_cast<uint32_t>(packed.entries.size()));
            const struct mv_list_head *bucket = &node->file_checks[b].list;
            for (const struct mv_list_head *pos = bucket->next; pos != bucket; pos = pos->next) {
                file_check_t *fc = mv_list_entry(const_cast<struct mv_list_head *>(pos), file_check_t, list);
                // The probe byte is copied into the entry so that the lookup can test it without
                // following value.
                packed.entries.push_back({fc->value, fc->offset, fc->length, fc->probe,
                                          fc->length > 0 ? fc->value[fc->probe] : static_cast<unsigned char>(0),
                                          fc->header_check, fc});
                // One bit per byte value, in four words: for 0x89 (137) that is word 2, bit 9.
                bits[b >> 6] |= 1ull << (b & 63);
            }
        }
        // The 257th number closes bucket 255, which has no successor to mark its end. It also
        // makes node n's numbers start at 257 * n.
        packed.first.push_back(static_cast<uint32_t>(packed.entries.size()));
        packed.present.insert(packed.present.end(), bits, bits + 4);
    }
    if (packed.entries.empty())
        return;
    // Addresses are taken only once the vectors have stopped growing, since an append may move
    // their storage.
    header_index.node_count = static_cast<uint32_t>(packed.offsets.size());
    header_index.offsets = packed.offsets.data();
    header_index.present = packed.present.data();
    header_index.first = packed.first.data();
    header_index.entries = packed.entries.data();
}

} // namespace

// The rows are counted first and the array allocated once, because signatures keep pointers to its
// records and it must not move. For the same reason the caller may free it only after the index is
// emptied.
file_stat_t *init_file_stats(file_enable_t *files_enable) {
    unsigned int enabled = 0;
    for (const file_enable_t *row = files_enable; row->file_hint != nullptr; row++)
        if (row->enable != 0)
            enabled++;
    file_stat_t *file_stats = static_cast<file_stat_t *>(MALLOC((enabled + 1) * sizeof(file_stat_t)));
    unsigned int i = 0;
    for (const file_enable_t *row = files_enable; row->file_hint != nullptr; row++) {
        if (row->enable == 0)
            continue;
        file_stats[i].file_hint = row->file_hint;
        file_stats[i].not_recovered = 0;
        file_stats[i].recovered = 0;
        // A format without a registration function still gets its statistics record, but no
        // signatures.
        if (row->file_hint->register_header_check != nullptr)
            row->file_hint->register_header_check(&file_stats[i]);
        i++;
    }
    file_stats[enabled].file_hint = nullptr;
    unsigned int placed = 0;
    // Taken from the highest offset down, so that nodes a signature could share exist before it is
    // placed. A signature at 4 makes node 4, and one at 0 of length 8 then joins it; in ascending
    // order the two would need separate nodes.
    while (!mv_list_empty(&file_check_plist)) {
        file_check_t *last = mv_list_entry(file_check_plist.prev, file_check_t, list);
        // The same list member links the record into its bucket next, so it has to leave this list
        // first.
        mv_list_del(&last->list);
        index_header_check(last);
        placed++;
    }
    pack_index();
    log_info("%u first-level signatures enabled\n", placed);
    return file_stats;
}

void free_header_check(void) {
    // The packed entries hold pointers to the records freed below, so they go first.
    clear_packed_index();
    struct mv_list_head *pos, *next;
    // The safe form fetches the next link before the body runs, as the body frees the node that
    // holds the current one.
    mv_list_for_each_safe(pos, next, &file_check_list.list) {
        file_check_list_t *node = mv_list_entry(pos, file_check_list_t, list);
        for (unsigned int i = 0; i < 256; i++) {
            struct mv_list_head *sig, *sig_next;
            mv_list_for_each_safe(sig, sig_next, &node->file_checks[i].list) {
                mv_list_del(sig);
                // Frees the record only; the signature bytes belong to whoever registered them.
                free(mv_list_entry(sig, file_check_t, list));
            }
        }
        mv_list_del(pos);
        free(node);
    }
    // Signatures registered outside an index build never reached a node.
    mv_list_for_each_safe(pos, next, &file_check_plist) {
        mv_list_del(pos);
        free(mv_list_entry(pos, file_check_t, list));
    }
}

// Signatures that share a node add only one to this count.
unsigned int header_check_node_count(void) {
    unsigned int n = 0;
    struct mv_list_head *pos;
    mv_list_for_each(pos, &file_check_list.list)
        n++;
    return n;
}

// ---------------------------------------------------------------------------------------
// Size callbacks
// ---------------------------------------------------------------------------------------
data_check_t data_check_size(const unsigned char *, const unsigned int buffer_size,
                             file_recovery_t *file_recovery) {
    // The buffer holds the previous block and the current one, so half of it is the current block.
    // With file_size 8192, a buffer of 8192 and a calculated size of 12000, 8192 + 4096 reaches
    // the end and carving stops.
    if (file_recovery->file_size + buffer_size / 2 >= file_recovery->calculated_file_size)
        return DC_STOP;
    return DC_CONTINUE;
}

void file_check_size(file_recovery_t *file_recovery) {
    // For a calculated size of 5000, a file of 4096 bytes becomes 0 and one of 8192 is cut to
    // 5000.
    if (file_recovery->file_size < file_recovery->calculated_file_size)
        file_recovery->file_size = 0;
    else
        file_recovery->file_size = file_recovery->calculated_file_size;
}

void file_check_size_min(file_recovery_t *file_recovery) {
    if (file_recovery->file_size < file_recovery->calculated_file_size)
        file_recovery->file_size = 0;
}

void file_check_size_max(file_recovery_t *file_recovery) {
    // A shorter file keeps its size. A calculated size of 0 cuts the file to 0, which reads as
    // rejected.
    if (file_recovery->file_size > file_recovery->calculated_file_size)
        file_recovery->file_size = file_recovery->calculated_file_size;
}

// ---------------------------------------------------------------------------------------
// Streams and footers
// ---------------------------------------------------------------------------------------
int my_fseek(FILE *stream, const int64_t offset, const int whence) {
    // fseeko takes an off_t where fseek takes a long, so large offsets also work on platforms
    // whose long has 32 bits.
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

size_t file_read_recorded(const file_recovery_t *file_recovery, void *buffer, const size_t size) {
    // Opens a stream of its own, so the record's handle keeps its position.
    FILE *file = vtmv_fopen(file_recovery->filename, "rb");
    if (file == nullptr)
        return 0;
    const size_t read = fread(buffer, 1, size, file);
    fclose(file);
    return read;
}

#define FOOTER_CHUNK 4096u

// The backward search reads larger chunks than the forward one: a file that ran on past
// its last footer (a PDF over the rest of a card) is read back from its end.
#define RSEARCH_CHUNK 65536u

// Reads chunks aligned to RSEARCH_CHUNK from offset back to the start and stops at the first hit,
// which is the last footer. The result 0 stands for no footer, so a footer at the very start of
// the stream can't be told from none. The handle's position is changed.
uint64_t file_rsearch(FILE *handle, const uint64_t offset, const void *footer,
                      const unsigned int footer_length) {
    if (offset == 0 || footer_length == 0)
        return 0;
    // One chunk followed by the first footer_length bytes of the chunk read before it
    // (zeros past offset), so that a footer across a chunk edge is seen.
    unsigned char *buffer = static_cast<unsigned char *>(MALLOC(RSEARCH_CHUNK + footer_length));
    const unsigned char first = *static_cast<const unsigned char *>(footer);
    // For offset 150000 the first chunk starts at 131072 and holds 18928 bytes. An exact multiple
    // steps back a whole chunk, as the chunk would otherwise be empty.
    uint64_t chunk_start = offset % RSEARCH_CHUNK == 0 ? offset - RSEARCH_CHUNK
                                                       : offset - offset % RSEARCH_CHUNK;
    uint64_t chunk_length = offset - chunk_start;
    uint64_t found = 0;
    while (true) {
        // A failed seek or a short read, such as when offset lies past the stream's end, ends the
        // search with nothing found.
        if (my_fseek(handle, static_cast<int64_t>(chunk_start), SEEK_SET) < 0 ||
            fread(buffer, 1, chunk_length, handle) != chunk_length)
            break;
        // The last place in the chunk where the footer begins: each byte like its first,
        // from the chunk's end back.
        bool match = false;
        for (size_t end = (size_t)chunk_length; end > 0;) {
            const void *at = memrchr(buffer, first, end);
            if (at == nullptr)
                break;
            const size_t i = (size_t)(static_cast<const unsigned char *>(at) - buffer);
            // A candidate near the chunk's end is compared into the extra footer_length bytes, so
            // the comparison stays inside the buffer.
            if (std::memcmp(buffer + i, footer, footer_length) == 0) {
                found = chunk_start + i;
                match = true;
                break;
            }
            // The range searched next ends just before the failed candidate, so it shrinks each
            // time and the loop ends.
            end = i;
        }
        // Stopping at chunk 0 also keeps the unsigned subtraction below from wrapping.
        if (match || chunk_start == 0)
            break;
        // The start of this chunk follows directly on the end of the one read next. A five-byte
        // footer at 65534 has two bytes in the lower chunk and finds its other three here.
        std::memmove(buffer + RSEARCH_CHUNK, buffer, footer_length);
        chunk_start -= RSEARCH_CHUNK;
        chunk_length = RSEARCH_CHUNK;
    }
    free(buffer);
    return found;
}

uint64_t file_rsearch_front_end(FILE *handle, const uint64_t offset, const void *footer,
                                const unsigned int footer_length) {
    if (footer_length == 0)
        return 0;
    unsigned char *buffer = static_cast<unsigned char *>(MALLOC(FOOTER_CHUNK));
    uint64_t pos = offset;
    uint64_t found = 0;
    while (true) {
        const uint64_t chunk_length = pos % FOOTER_CHUNK == 0 ? FOOTER_CHUNK : pos % FOOTER_CHUNK;
        if (my_fseek(handle, static_cast<int64_t>(pos), SEEK_SET) < 0 ||
            fread(buffer, 1, chunk_length, handle) != chunk_length)
            break;
        bool match = false;
        for (uint64_t i = 0; i + footer_length <= chunk_length; i++) {
            if (std::memcmp(buffer + i, footer, footer_length) == 0) {
                found = pos + i;
                match = true;
                break;
            }
        }
        if (match)
            break;
        pos += chunk_length;
    }
    free(buffer);
    return found;
}

void file_search_footer(file_recovery_t *file_recovery, const void *footer,
                        const unsigned int footer_length, const unsigned int extra_length) {
    if (footer_length == 0)
        return;
    // Keeps file_size - extra_length below from wrapping. The size is left as it was, so the file
    // is not rejected here.
    if (file_recovery->file_size <= extra_length)
        return;
    uint64_t pos;
    // A recorded error offset turns the search round: it runs forward from there instead of back
    // from the end. The second test keeps the subtraction from going below zero.
    if (file_recovery->offset_error != 0 && file_recovery->offset_error >= extra_length)
        pos = file_rsearch_front_end(file_recovery->handle,
                                     file_recovery->offset_error - extra_length, footer,
                                     footer_length);
    else
        pos = file_rsearch(file_recovery->handle, file_recovery->file_size - extra_length,
                           footer, footer_length);
    // With a footer of 5 bytes found at 9000 and 2 extra bytes, the file ends at 9007.
    if (pos > 0)
        file_recovery->file_size = pos + footer_length + extra_length;
    else
        file_recovery->file_size = 0;
}

// Looks at the bytes right after the file's current end and accepts one line end at most, of a
// kind that nl_mode allows. A failed seek or the end of the stream leaves the size alone. The
// handle is moved.
void file_allow_nl(file_recovery_t *file_recovery, const unsigned int nl_mode) {
    unsigned char buffer[4096];
    if (my_fseek(file_recovery->handle, static_cast<int64_t>(file_recovery->file_size), SEEK_SET) < 0)
        return;
    const size_t taille = fread(buffer, 1, sizeof(buffer), file_recovery->handle);
    if (taille == 0)
        return;
    if (buffer[0] == '\n') {
        if ((nl_mode & NL_BARENL) != 0)
            file_recovery->file_size++;
    } else if (buffer[0] == '\r') {
        // When CR LF follows but only NL_BARECR is set, the second branch takes the CR alone and
        // the size grows by 1.
        if (taille > 1 && buffer[1] == '\n' && (nl_mode & NL_CRLF) != 0)
            file_recovery->file_size += 2;
        else if ((nl_mode & NL_BARECR) != 0)
            file_recovery->file_size++;
    }
}

// ---------------------------------------------------------------------------------------
// Names from content
// ---------------------------------------------------------------------------------------
namespace {

// Bytes that may stand in a file name taken from a found file's content.
bool filename_byte_ok(const unsigned char c) {
    // Space, control bytes and anything outside ASCII are refused.
    if (c < 0x21 || c > 0x7E)
        return false;
    return std::strchr("'*/:<>\\|", c) == nullptr;
}

// Appends the cleaned text of buffer[offset..] (up to a zero or the end) after a "_";
// keeps it when the good bytes outnumber the bad ones.
void append_name_text(std::string &name, const unsigned char *text, const uint64_t length,
                      const unsigned int step) {
    // Marks where the original name ends, so the addition can be undone or trimmed without
    // touching it.
    const size_t cut = name.size();
    name.push_back('_');
    unsigned int good = 0;
    unsigned int bad = 0;
    for (uint64_t i = 0; i < length && text[i] != 0; i += step) {
        if (filename_byte_ok(text[i])) {
            name.push_back(static_cast<char>(text[i]));
            good++;
        } else {
            // A run of bad bytes becomes a single underscore, and none is added right after the
            // leading one. "Ab  c" has three good and two bad bytes and gives "_Ab_c".
            if (name.back() != '_')
                name.push_back('_');
            bad++;
        }
    }
    // A tie counts as unusable, and so does empty text: both leave the name as it was.
    if (bad < good) {
        // An underscore is itself a good byte, so text made only of underscores gets here; the
        // size test stops the trimming at the original name.
        while (name.size() > cut && name.back() == '_')
            name.pop_back();
    } else {
        name.resize(cut);
    }
}

// The recorded name with text from buffer[offset..] (one character every step bytes) after
// its base name; the new extension, or the old one when asked.  Only the recorded name
// changes (and, when set_extension, the recorded extension): no file on disk is touched.
void rename_recorded(file_recovery_t *file_recovery, const void *buffer, const int buffer_size,
                     const int offset, const char *new_ext, const int append_original_ext,
                     const unsigned int step, const bool set_extension) {
    const std::string old_name(file_recovery->filename);
    const size_t slash = old_name.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t last_dot = old_name.rfind('.');
    // A dot before the last slash belongs to a directory and is no extension.
    const bool has_ext = last_dot != std::string::npos && last_dot >= base;
    // The name is cut at its first dot but the old extension starts at its last:
    // "out.1/f12.tar.gz" leaves "out.1/f12", and the extension that may come back is ".gz".
    const size_t first_dot = old_name.find('.', base);
    std::string name = old_name.substr(0, first_dot == std::string::npos ? old_name.size() : first_dot);
    // An offset outside the buffer only skips the text; the extension is still handled below.
    if (buffer != nullptr && offset >= 0 && offset < buffer_size)
        append_name_text(name, static_cast<const unsigned char *>(buffer) + offset,
                         static_cast<uint64_t>(buffer_size - offset), step);
    // A new extension wins over the old one. With neither, the name ends up without an extension.
    if (new_ext != nullptr) {
        name.push_back('.');
        name.append(new_ext);
    } else if (append_original_ext > 0 && has_ext) {
        name.append(old_name, last_dot, std::string::npos);
    }
    // The strict comparison leaves room for the closing zero. A name that is too long changes
    // nothing, neither the name nor the extension.
    if (name.size() < FILE_RECOVERY_FILENAME_SIZE) {
        std::memcpy(file_recovery->filename, name.c_str(), name.size() + 1);
        // Only the pointer is stored, so new_ext must live as long as the record uses it.
        if (set_extension && new_ext != nullptr)
            file_recovery->extension = new_ext;
    }
}

} // namespace

int file_rename(file_recovery_t *file_recovery, const void *buffer, const int buffer_size,
                const int offset, const char *new_ext, const int append_original_ext) {
    if (buffer_size < 0)
        return -1;
    rename_recorded(file_recovery, buffer, buffer_size, offset, new_ext, append_original_ext, 1, true);
    return 0;
}

int file_rename_unicode(file_recovery_t *file_recovery, const void *buffer, const int buffer_size,
                        const int offset, const char *new_ext, const int append_original_ext) {
    // The found file's data is read back from the disk by a stream, so there is no file on
    // disk to rename: the name is recorded, and the recovery writes the file under it.
    if (buffer_size < 0)
        return -1;
    // A step of 2 reads the low byte of each character: 41 00 20 00 42 00 gives "_A_B".
    rename_recorded(file_recovery, buffer, buffer_size, offset, new_ext, append_original_ext, 2, false);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Headers met inside a file in progress
// ---------------------------------------------------------------------------------------
void header_ignored(const file_recovery_t *file_recovery_new) {
    if (file_recovery_new == nullptr || file_recovery_new->location.start == 0) {
        offset_skipped_header = 0;
        return;
    }
    // The first skipped header is kept until it is cleared; later ones don't replace it.
    if (offset_skipped_header == 0)
        offset_skipped_header = file_recovery_new->location.start;
}

// Judges the file in progress by running its own check on it as it stands. If it already passes as
// complete, the new header may start another file; if not, the header is recorded as skipped and
// carving goes on.
int header_ignored_adv(const file_recovery_t *file_recovery,
                       const file_recovery_t *file_recovery_new) {
    if (file_recovery == nullptr || file_recovery_new == nullptr)
        abort();
    // Without a check there is nothing to judge the current file by, so the new header is let
    // through.
    if (file_recovery->file_check == nullptr) {
        log_warning("header_ignored_adv: file_check==NULL\n");
        return 1;
    }
    if (file_recovery->handle != nullptr) {
        file_recovery_t fr_test;
        // The check may change file_size and other fields, so it gets a copy and the file in
        // progress keeps its values.
        std::memcpy(&fr_test, file_recovery, sizeof(fr_test));
        // The copy shares the stream, so the check can move its position; it is put back below
        // before the file goes on.
        const off_t pos = ftello(file_recovery->handle);
        fr_test.file_check(&fr_test);
        if (fr_test.file_size > 0)
            return 1;
        if (pos < 0 || my_fseek(file_recovery->handle, pos, SEEK_SET) < 0) {
            log_error("BUG in header_ignored_adv: my_fseek() failed\n");
            return 1;
        }
    }
    header_ignored(file_recovery_new);
    return 0;
}

// *current_search_space must be a range of this list or its head, because the walk back ends only
// at the head or at a break. Without a recorded header nothing moves.
void get_prev_location_smart(alloc_data_t *list_search_space,
                             alloc_data_t **current_search_space, uint64_t *offset,
                             const uint64_t prev_location) {
    if (offset_skipped_header == 0)
        return;
    struct mv_list_head *head = &list_search_space->list;
    struct mv_list_head *pos;
    for (pos = (*current_search_space)->list.prev; pos != head; pos = pos->prev) {
        alloc_data_t *range = mv_list_entry(pos, alloc_data_t, list);
        if (range->start <= offset_skipped_header && offset_skipped_header < range->end) {
            *current_search_space = range;
            *offset = offset_skipped_header;
            // Used up, so the same header can't send the search back twice.
            offset_skipped_header = 0;
            return;
        }
        if (range->start < prev_location)
            break;
    }
    // The fallback goes behind neither the skipped header nor prev_location. Each range that
    // starts at or after this limit replaces the one before it, and the position stays as it was
    // when the first range tried starts below it.
    const uint64_t limit = std::max(offset_skipped_header, prev_location);
    for (pos = pos == head ? head->prev : pos->prev; pos != head; pos = pos->prev) {
        alloc_data_t *range = mv_list_entry(pos, alloc_data_t, list);
        if (range->start < limit)
            break;
        *current_search_space = range;
        *offset = range->start;
    }
    offset_skipped_header = 0;
}

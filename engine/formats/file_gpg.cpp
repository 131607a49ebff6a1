// file_gpg.cpp - OpenPGP packets (encrypted messages, key blocks, marker-led messages).
//
// The header check walks the first packets of the candidate, checks the first bytes of each
// packet body and accepts the packet sequences that open an encrypted message or a key
// block.  The file check walks the carved file again: it ends after its last whole packet,
// and a message after its encrypted data packet.
#include "formats/file_gpg.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "carve/file_list.h"
#include "formats/file_bytes.h"

static const unsigned char gpg_header_seckey[1] = {0x95};
static const unsigned char gpg_header_symkey_enc[1] = {0x8C};
static const unsigned char gpg_header_pkey_enc[1] = {0x85};
static const unsigned char pgp_header[5] = {0xA8, 0x03, 'P', 'G', 'P'};
static const unsigned char gpg_header_pkey[1] = {0x99};

enum {
    TAG_PKEY_ENC = 1,
    TAG_SIGNATURE = 2,
    TAG_SYMKEY_ENC = 3,
    TAG_ONE_PASS_SIG = 4,
    TAG_SECKEY = 5,
    TAG_PKEY = 6,
    TAG_SECSUBKEY = 7,
    TAG_SYM_ENC = 9,
    TAG_MARKER = 10,
    TAG_TRUST = 12,
    TAG_USER_ID = 13,
    TAG_PUBSUBKEY = 14,
    TAG_SYM_ENC_MDC = 18,
    TAG_PRIVATE_61 = 61,
};

void register_header_check_gpg(file_stat_t *file_stat) {
    register_header_check(0, gpg_header_seckey, sizeof(gpg_header_seckey), header_check_gpg, file_stat);
    register_header_check(0, gpg_header_symkey_enc, sizeof(gpg_header_symkey_enc), header_check_gpg, file_stat);
    register_header_check(0, gpg_header_pkey_enc, sizeof(gpg_header_pkey_enc), header_check_gpg, file_stat);
    register_header_check(0, pgp_header, sizeof(pgp_header), header_check_gpg, file_stat);
    register_header_check(0, gpg_header_pkey, sizeof(gpg_header_pkey), header_check_gpg, file_stat);
}

uint32_t new_format_packet_length(const unsigned char *buf, unsigned int *length_type, int *partial) {
    const unsigned int b = buf[0];
    *partial = 0;
    if (b < 192) {
        *length_type = 1;
        return b;
    }
    if (b <= 223) {
        *length_type = 2;
        return ((b - 192) << 8) + buf[1] + 192;
    }
    if (b == 255) {
        *length_type = 5;
        return fb_be32(buf, 1);
    }
    *length_type = 1;
    *partial = 1;
    return 1U << (b & 0x1F); // b & 0x1F is at most 30 here
}

uint32_t old_format_packet_length(const unsigned char *buf, unsigned int *length_type, int *stop) {
    *stop = 0;
    switch (buf[0] & 3) {
    case 0:
        *length_type = 2;
        return buf[1];
    case 1:
        *length_type = 3;
        return fb_be16(buf, 1);
    case 2:
        *length_type = 5;
        return fb_be32(buf, 1);
    default:
        *length_type = 1;
        *stop = 1;
        return 0;
    }
}

namespace {

bool is_pubkey_algo(const unsigned int a) {
    return a == 1 || a == 2 || a == 3 || a == 16 || a == 17 || a == 20;
}
bool is_symkey_algo(const unsigned int a) { return (a >= 1 && a <= 4) || (a >= 7 && a <= 10); }
bool is_s2k(const unsigned int t) { return t == 0 || t == 1 || t == 3; }

// Where the packets are read from: the header check's buffer, or the carved copy.
struct Source {
    const unsigned char *buffer;
    uint64_t buffer_size;
    FILE *handle;
    uint64_t file_size;
    bool header; // the header check: bytes beyond the buffer skip their test

    // The two bytes at offset off; false when they cannot be read.
    bool read2(const uint64_t off, unsigned char out[2]) const {
        if (header) {
            if (off + 2 > buffer_size)
                return false;
            out[0] = buffer[off];
            out[1] = buffer[off + 1];
            return true;
        }
        if (off + 2 > file_size || my_fseek(handle, static_cast<int64_t>(off), SEEK_SET) < 0)
            return false;
        return fread(out, 1, 2, handle) == 2;
    }
};

enum Body { BODY_OK, BODY_BAD, BODY_UNREAD };

// The first bytes of a packet body: p holds avail bytes read from file offset body.
Body check_body(const unsigned int tag, const unsigned char *p, const uint64_t avail, const uint64_t body,
                const uint64_t length, const Source &src) {
    switch (tag) {
    case TAG_PKEY_ENC: {
        if (avail < 12)
            return BODY_UNREAD;
        if (p[0] != 3 || !is_pubkey_algo(p[9]))
            return BODY_BAD;
        const unsigned int bits = fb_be16(p, 10);
        const uint64_t m = (bits + 7) / 8;
        if (bits > 16384 || m == 0 || length < m + 12)
            return BODY_BAD;
        if (p[9] == 16 || p[9] == 20) {
            unsigned char second[2];
            if (src.header && body + m + 14 >= src.buffer_size)
                return BODY_OK;
            if (!src.read2(body + 12 + m, second))
                return BODY_UNREAD;
            const unsigned int bits2 = fb_be16(second, 0);
            const uint64_t m2 = (bits2 + 7) / 8;
            if (bits2 > 0x4000 || m2 == 0 || length < m2 + m + 14)
                return BODY_BAD;
        }
        return BODY_OK;
    }
    case TAG_SIGNATURE:
        if (avail < 1)
            return BODY_UNREAD;
        if (p[0] == 3) {
            if (avail < 16)
                return BODY_UNREAD;
            return p[1] == 5 && is_pubkey_algo(p[15]) ? BODY_OK : BODY_BAD;
        }
        if (p[0] == 4) {
            if (avail < 3)
                return BODY_UNREAD;
            return is_pubkey_algo(p[2]) ? BODY_OK : BODY_BAD;
        }
        return BODY_BAD;
    case TAG_SYMKEY_ENC:
        if (avail < 3)
            return BODY_UNREAD;
        return p[0] == 4 && is_symkey_algo(p[1]) && is_s2k(p[2]) ? BODY_OK : BODY_BAD;
    case TAG_ONE_PASS_SIG:
        if (avail < 2)
            return BODY_UNREAD;
        return p[0] == 3 && is_symkey_algo(p[1]) ? BODY_OK : BODY_BAD;
    case TAG_SECKEY:
    case TAG_PKEY:
    case TAG_SECSUBKEY:
    case TAG_PUBSUBKEY:
        if (avail < 1)
            return BODY_UNREAD;
        if (p[0] == 2 || p[0] == 3) {
            if (avail < 8)
                return BODY_UNREAD;
            return is_pubkey_algo(p[7]) ? BODY_OK : BODY_BAD;
        }
        if (p[0] == 4) {
            if (avail < 6)
                return BODY_UNREAD;
            return is_pubkey_algo(p[5]) ? BODY_OK : BODY_BAD;
        }
        return BODY_BAD;
    case TAG_SYM_ENC_MDC:
        if (avail < 1)
            return BODY_UNREAD;
        return p[0] == 1 ? BODY_OK : BODY_BAD;
    default:
        return BODY_OK;
    }
}

// What the first packet (after a marker) opens: the packets that may follow depend on it.
enum Kind {
    KIND_NONE,    // no packet yet
    KIND_MESSAGE, // session keys, then the one encrypted data packet that ends the message
    KIND_KEYS,    // key, user id, signature, trust and subkey packets
    KIND_OTHER,   // anything after a marker: no order is checked
};

bool is_key_block_tag(const unsigned int tag) {
    switch (tag) {
    case TAG_SIGNATURE:
    case TAG_SECKEY:
    case TAG_PKEY:
    case TAG_SECSUBKEY:
    case TAG_TRUST:
    case TAG_USER_ID:
    case TAG_PUBSUBKEY:
    case 17: // user attribute (photo id)
    case TAG_PRIVATE_61:
        return true;
    default:
        return false;
    }
}

// The walk over the packets, one packet header or body chunk per step.
struct Walk {
    uint64_t pos = 0;       // the offset of the next header or chunk
    unsigned int count = 0; // packets whose header and body check passed
    unsigned int tags[16] = {};
    bool partial = false;     // the next step is a continuation chunk
    bool session_key = false; // a packet of tag 1 or 3 was met
    Kind kind = KIND_NONE;
    unsigned int tag = 0;      // the tag of the packet being read
    unsigned int whole = 0;    // packets read to their last byte
    uint64_t whole_end = 0;    // where the last of them ends
    bool message_end = false;  // the encrypted data packet of a message was read whole
};

enum Step {
    STEP_NEXT,    // pos moved to the next header or chunk
    STEP_BAD,     // a failed check
    STEP_END,     // the byte at pos is not a packet tag
    STEP_STOP,    // a packet of indeterminate length; pos is its body start
    STEP_SHORT,   // the bytes the step needs cannot be read
    STEP_FOREIGN, // a packet that cannot follow the ones before it
};

// The packet being read ends at pos.
void packet_read(Walk &w) {
    w.whole++;
    w.whole_end = w.pos;
    if (w.kind == KIND_MESSAGE && (w.tag == TAG_SYM_ENC || w.tag == TAG_SYM_ENC_MDC))
        w.message_end = true;
}

// Whether a packet of this tag (stop: of indeterminate length) may come next.
bool may_follow(const Walk &w, const unsigned int tag, const bool stop) {
    if (w.message_end)
        return false;
    switch (w.kind) {
    case KIND_MESSAGE:
        return tag == TAG_PKEY_ENC || tag == TAG_SYMKEY_ENC || tag == TAG_SYM_ENC || tag == TAG_SYM_ENC_MDC;
    case KIND_KEYS:
        return is_key_block_tag(tag) && !stop;
    default:
        return true;
    }
}

// One step at w.pos, whose bytes b (avail of them) are read.
Step walk_step(Walk &w, const unsigned char *b, const uint64_t avail, const Source &src) {
    if (avail < 1)
        return STEP_SHORT;
    unsigned int length_type = 0;
    uint32_t length = 0;
    if (w.partial) {
        int partial = 0;
        const uint64_t need = b[0] < 192 ? 1 : b[0] <= 223 ? 2 : b[0] == 255 ? 5 : 1;
        if (avail < need)
            return STEP_SHORT;
        length = new_format_packet_length(b, &length_type, &partial);
        w.partial = partial != 0;
        w.pos += length_type + static_cast<uint64_t>(length);
        if (!w.partial)
            packet_read(w);
        return STEP_NEXT;
    }
    if ((b[0] & 0x80) == 0)
        return STEP_END;
    unsigned int tag;
    unsigned int header_length;
    bool stop = false;
    bool partial = false;
    if ((b[0] & 0x40) != 0) {
        tag = b[0] & 0x3F;
        if (avail < 2)
            return STEP_SHORT;
        const unsigned int first = b[1];
        const uint64_t need = first < 192 ? 2 : first <= 223 ? 3 : first == 255 ? 6 : 2;
        if (avail < need)
            return STEP_SHORT;
        int p = 0;
        length = new_format_packet_length(b + 1, &length_type, &p);
        partial = p != 0;
        header_length = length_type + 1;
    } else {
        tag = (b[0] >> 2) & 0x0F;
        static const unsigned int need[4] = {2, 3, 5, 1};
        if (avail < need[b[0] & 3])
            return STEP_SHORT;
        int s = 0;
        length = old_format_packet_length(b, &length_type, &s);
        stop = s != 0;
        header_length = length_type;
    }
    if (tag == TAG_MARKER && w.count > 0)
        return STEP_BAD;
    if (!may_follow(w, tag, stop))
        return STEP_FOREIGN;
    if (src.header && (tag == TAG_SYM_ENC || tag == TAG_SYM_ENC_MDC) && !w.session_key)
        return STEP_BAD;
    const Body body = check_body(tag, b + header_length, avail - header_length, w.pos + header_length, length, src);
    if (body == BODY_BAD)
        return STEP_BAD;
    if (body == BODY_UNREAD && !src.header)
        return STEP_SHORT;
    if (tag == TAG_PKEY_ENC || tag == TAG_SYMKEY_ENC)
        w.session_key = true;
    if (w.kind == KIND_NONE && tag != TAG_MARKER)
        w.kind = tag == TAG_PKEY_ENC || tag == TAG_SYMKEY_ENC ? KIND_MESSAGE
                 : tag == TAG_SECKEY || tag == TAG_PKEY    ? KIND_KEYS
                                                            : KIND_OTHER;
    // A packet counts once its header and the start of its body pass, even when the rest
    // of a long body (in chunks) lies beyond what is looked at.
    if (w.count < 16)
        w.tags[w.count] = tag;
    w.count++;
    w.tag = tag;
    w.pos += header_length;
    if (stop)
        return STEP_STOP;
    w.pos += length;
    w.partial = partial;
    if (!partial)
        packet_read(w);
    return STEP_NEXT;
}

bool tags_are(const Walk &w, std::initializer_list<unsigned int> tags) {
    unsigned int k = 0;
    for (const unsigned int t : tags) {
        if (k >= w.count || w.tags[k] != t)
            return false;
        k++;
    }
    return true;
}

} // namespace

int header_check_gpg(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size <= 20)
        return 0;
    const Source src{buffer, buffer_size, nullptr, 0, true};
    Walk w;
    // The packets that follow the first two or more need not be OpenPGP: a failed step
    // there only ends the walk.
    while (w.pos < buffer_size - 20 && w.count < 16 && !w.message_end) {
        const Step s = walk_step(w, buffer + w.pos, buffer_size - w.pos, src);
        if (s != STEP_NEXT)
            break;
    }
    if (w.count < 2)
        return 0;
    const char *extension = nullptr;
    if (memcmp(buffer, pgp_header, sizeof(pgp_header)) == 0)
        extension = "pgp";
    else if ((w.tags[0] == TAG_PKEY_ENC || w.tags[0] == TAG_SYMKEY_ENC) &&
             (w.tags[1] == TAG_SYM_ENC || w.tags[1] == TAG_SYM_ENC_MDC))
        extension = file_hint_gpg.extension;
    else if (tags_are(w, {TAG_PKEY, TAG_USER_ID, TAG_SIGNATURE, TAG_TRUST}) ||
             tags_are(w, {TAG_PKEY, TAG_USER_ID, TAG_SIGNATURE, TAG_PUBSUBKEY}))
        extension = file_hint_gpg.extension;
    else if (tags_are(w, {TAG_SECKEY, TAG_USER_ID, TAG_SIGNATURE, TAG_TRUST}) ||
             tags_are(w, {TAG_SECKEY, TAG_PRIVATE_61, TAG_PRIVATE_61, TAG_PRIVATE_61}))
        extension = file_hint_gpg.extension;
    if (extension == nullptr)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->file_check = file_check_gpg;
    file_recovery_new->extension = extension;
    return 1;
}

void file_check_gpg(file_recovery_t *file_recovery) {
    const uint64_t carved = file_recovery->file_size;
    file_recovery->file_size = 0;
    const Source src{nullptr, 0, file_recovery->handle, carved, false};
    Walk w;
    // The data ends where the walk can go no further: the file is kept up to its last whole
    // packet when there are two or more, and a message only with its encrypted data whole.
    const auto end_at_last_whole_packet = [&] {
        if (w.whole >= 2 && (w.kind != KIND_MESSAGE || w.message_end))
            file_recovery->file_size = w.whole_end;
    };
    while (true) {
        if (w.message_end || w.pos >= carved) {
            end_at_last_whole_packet();
            return;
        }
        unsigned char b[32];
        const uint64_t want = carved - w.pos < sizeof(b) ? carved - w.pos : sizeof(b);
        if (my_fseek(file_recovery->handle, static_cast<int64_t>(w.pos), SEEK_SET) < 0 ||
            fread(b, 1, want, file_recovery->handle) != want)
            return;
        const Walk before = w;
        const Step s = walk_step(w, b, want, src);
        if (w.pos > carved) {
            // The packet or chunk runs past the data: it is not whole.
            w = before;
            end_at_last_whole_packet();
            return;
        }
        if (s == STEP_NEXT && w.pos > before.pos)
            continue;
        if (s == STEP_STOP) {
            // That packet runs to the end of the data: the file keeps what was carved.
            if (w.count >= 2)
                file_recovery->file_size = carved;
            return;
        }
        end_at_last_whole_packet();
        return;
    }
}

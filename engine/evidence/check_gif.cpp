// check_gif.cpp - the whole-file check of a GIF: its screen descriptor and colour table, then
// every block to the trailer, each image's LZW data decoded to exactly its pixels.
//
// What is verified: the header, every block's and sub-block's framing, the graphic control
// and NETSCAPE2.0 looping blocks field by field, and each image's coded data, decoded code
// by code (the code size growing with the table up to 4096 entries, no code past the
// table, every colour within the image's table, the end code where the pixels end). What
// is left unverified: the payloads of comments, plain-text blocks and application blocks
// other than the looping one (an XMP packet, an ICC profile), which no decode reads.
#include <cstring>

#include "evidence/check_copy.h"

namespace carve_check {
namespace gif_walk {

// Bytes of the colour table announced by a flags byte (bit 7: present, bits 0-2: size).
uint32_t colour_table(const int flags) { return (flags & 0x80) != 0 ? 3u << ((flags & 0x07) + 1) : 0; }

// The sub-blocks from at on up to their empty terminator; *end: past the terminator.
bool skip_sub_blocks(copy_reader &r, uint64_t at, uint64_t *end) {
    for (;;) {
        const int n = r.byte(at);
        if (n < 0)
            return false;
        at += 1 + (uint64_t)n;
        if (n == 0) {
            *end = at;
            return true;
        }
        if (at > r.size)
            return false;
    }
}

// The coded data of one image, read through its sub-blocks a bit at a time.
class lzw_decode {
public:
    lzw_decode(copy_reader &reader, const uint64_t at) : r(reader), block(at) {}

    // Decodes the image's data: pixels expected, min_size its code size, colours the
    // entries of its colour table (0: none given). *end: past the sub-blocks' terminator.
    bool run(const uint64_t pixels, const int min_size, const uint32_t colours, uint64_t *end,
             const char **why) {
        const uint32_t clear = 1u << min_size, stop = clear + 1;
        uint32_t next = clear + 2;
        int width = min_size + 1;
        int previous = -1; // the code before, -1 just after a clear code
        uint64_t made = 0;
        for (;;) {
            if ((made & 0xFFFFF) == 0 && r.halted()) {
                *why = "stopped";
                return false;
            }
            uint32_t code;
            const int got = take(width, &code);
            if (got < 0) {
                *why = broken ? "an image's data sub-blocks run past the end" : "stopped";
                return false;
            }
            if (got == 0) {
                // The data ended without an end code: whole only if every pixel was made.
                if (made != pixels) {
                    *why = "an image's coded data ends before its pixels";
                    return false;
                }
                break;
            }
            if (code == clear) {
                next = clear + 2;
                width = min_size + 1;
                previous = -1;
                continue;
            }
            if (code == stop) {
                if (made != pixels) {
                    *why = "an image's end code comes before its last pixel";
                    return false;
                }
                if (!at_terminator()) {
                    *why = broken ? "an image's data sub-blocks run past the end"
                                  : "an image's coded data go on after its end code";
                    return false;
                }
                break;
            }
            uint32_t length;
            if (code < clear) {
                if (colours != 0 && code >= colours) {
                    *why = "an image's coded data name a colour past its table";
                    return false;
                }
                length = 1;
            } else if (code < next && code < 4096 && previous >= 0) {
                length = lengths[code];
            } else if (code == next && previous >= 0 && next < 4096) {
                length = (uint32_t)lengths[previous] + 1; // the previous string and its own first
            } else {
                *why = "an image's coded data hold a code past its table";
                return false;
            }
            if (length > pixels - made) {
                *why = "an image's coded data make more pixels than it has";
                return false;
            }
            made += length;
            if (previous >= 0 && next < 4096) {
                lengths[next] = (uint16_t)(lengths[previous] + 1);
                next++;
                if (next == (1u << width) && width < 12)
                    width++;
            }
            previous = (int)code;
        }
        *end = terminator_end;
        return true;
    }

    // Sets the lengths of the roots; called once before run.
    void roots(const uint32_t clear) {
        for (uint32_t c = 0; c < clear; c++)
            lengths[c] = 1;
    }

private:
    copy_reader &r;
    uint64_t block;       // the length byte of the sub-block being read
    uint64_t at = 0;      // the next byte of it to read
    uint64_t block_end = 0;
    bool started = false;
    bool ended = false; // the terminator was met
    bool broken = false;
    uint64_t terminator_end = 0;
    uint32_t bits = 0;
    int held = 0;
    uint16_t lengths[4096];

    // The next byte of the data, crossing sub-blocks: 1 given, 0 at the terminator, -1 when
    // the file ends first.
    int next_byte(unsigned int *out) {
        if (ended)
            return 0;
        while (!started || at == block_end) {
            if (started)
                block = block_end;
            started = true;
            const int n = r.byte(block);
            if (n < 0) {
                broken = !r.stopped;
                return -1;
            }
            if (n == 0) {
                ended = true;
                terminator_end = block + 1;
                return 0;
            }
            at = block + 1;
            block_end = at + (uint64_t)n;
            if (block_end > r.size) {
                broken = true;
                return -1;
            }
        }
        const int b = r.byte(at++);
        if (b < 0) {
            broken = !r.stopped;
            return -1;
        }
        *out = (unsigned int)b;
        return 1;
    }
    // A code of width bits, low bits first: 1 given, 0 when the data end first.
    int take(const int width, uint32_t *code) {
        while (held < width) {
            unsigned int b;
            const int got = next_byte(&b);
            if (got <= 0)
                return got;
            bits |= (uint32_t)b << held;
            held += 8;
        }
        *code = bits & ((1u << width) - 1);
        bits >>= width;
        held -= width;
        return 1;
    }
    // Whether the data end with the byte that held the end code (the bits left are its
    // padding), or after zero bytes only, as some encoders flush one more.
    bool at_terminator() {
        if (held >= 8 && (bits >> (held % 8)) != 0)
            return false;
        for (;;) {
            unsigned int b;
            const int got = next_byte(&b);
            if (got <= 0)
                return got == 0;
            if (b != 0)
                return false;
        }
    }
};

} // namespace gif_walk

bool gif_whole(copy_reader &r, const char **why) {
    using namespace gif_walk;
    unsigned char head[13];
    if (r.read(0, head, 13) != 13 || (memcmp(head, "GIF87a", 6) != 0 && memcmp(head, "GIF89a", 6) != 0)) {
        *why = r.stopped ? "stopped" : "it does not begin as a GIF";
        return false;
    }
    const uint32_t global = colour_table(head[10]) / 3;
    uint64_t at = 13 + 3ull * global;
    for (;;) {
        if (r.halted()) {
            *why = "stopped";
            return false;
        }
        const int block = r.byte(at);
        if (block < 0) {
            *why = r.stopped ? "stopped" : "it ends before its trailer";
            return false;
        }
        if (block == 0x3B) {
            if (at + 1 == r.size)
                return true;
            *why = "its trailer is not the end of the file";
            return false;
        }
        if (block == 0x21) {
            const int label = r.byte(at + 1);
            const int first = r.byte(at + 2);
            if (label < 0 || first < 0) {
                *why = "it ends before its trailer";
                return false;
            }
            uint64_t end = 0;
            const uint64_t data = at + 2;
            if (label == 0xF9) {
                // Graphic control: one sub-block of 4 bytes, then the terminator.
                if (first != 4 || r.byte(data + 5) != 0) {
                    *why = "a graphic control block is not 4 bytes";
                    return false;
                }
                const int flags = r.byte(data + 1);
                if ((flags >> 2 & 7) > 3) {
                    *why = "a graphic control block names no disposal";
                    return false;
                }
                end = data + 6;
            } else if (label == 0xFF) {
                unsigned char id[12];
                if (first != 11 || r.read(data, id, 12) != 12) {
                    *why = "an application block's name is not 11 bytes";
                    return false;
                }
                if (memcmp(id + 1, "NETSCAPE2.0", 11) == 0 || memcmp(id + 1, "ANIMEXTS1.0", 11) == 0) {
                    // Looping: a sub-block of 3 bytes (1, then the count), then the terminator.
                    const int n = r.byte(data + 12);
                    if (n == 3 && r.byte(data + 13) == 1 && r.byte(data + 16) == 0) {
                        end = data + 17;
                    } else if (!skip_sub_blocks(r, data + 12, &end)) {
                        *why = "it ends before its trailer";
                        return false;
                    } else {
                        r.leave_unverified(data + 12, end - 1, "an application extension");
                    }
                } else {
                    if (!skip_sub_blocks(r, data + 12, &end)) {
                        *why = "it ends before its trailer";
                        return false;
                    }
                    r.leave_unverified(data + 12, end - 1, "an application extension"); // an XMP packet, a profile
                }
            } else {
                // Comments, plain text and labels no decoder reads: their sub-blocks walked,
                // their bytes not read. Plain text's first sub-block is its 12-byte grid.
                if (label == 0x01 && first != 12) {
                    *why = "a plain-text block's grid is not 12 bytes";
                    return false;
                }
                if (!skip_sub_blocks(r, data, &end)) {
                    *why = "it ends before its trailer";
                    return false;
                }
                r.leave_unverified(data, end - 1, label == 0xFE ? "a comment" : "an extension no decoder reads");
            }
            at = end;
            continue;
        }
        if (block != 0x2C) {
            *why = "a block that is neither an image, an extension nor the trailer";
            return false;
        }
        unsigned char d[11];
        if (r.read(at, d, 11) != 11) {
            *why = "it ends before its trailer";
            return false;
        }
        const uint64_t width = (uint64_t)d[5] | (uint64_t)d[6] << 8;
        const uint64_t height = (uint64_t)d[7] | (uint64_t)d[8] << 8;
        const uint32_t local = colour_table(d[9]) / 3;
        const uint64_t code_at = at + 10 + 3ull * local;
        const int min_size = r.byte(code_at);
        if (min_size < 0) {
            *why = "it ends before its trailer";
            return false;
        }
        if (min_size < 1 || min_size > 11) {
            *why = "an image's LZW code size is outside 1 to 11";
            return false;
        }
        lzw_decode decode(r, code_at + 1);
        decode.roots(1u << min_size);
        uint64_t end = 0;
        if (!decode.run(width * height, min_size, local != 0 ? local : global, &end, why))
            return false;
        at = end;
    }
}

} // namespace carve_check

// check_copy.cpp - what the whole-file checks share.
#include "evidence/check_copy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/velto_session.h"
#include "winapi.h"

namespace carve_check {

// Serves byte ranges of a candidate's copy to the format checks and inflates compressed streams
// out of it. A small read goes through the held blocks and a large one straight to the file, both
// ending in read_file, which uses the descriptor that resolve settles on first use, or else the
// stream. The inflater pulls its input through the same reader and hands out one piece per call,
// charging it to a budget its caller may share between streams. A stop request makes reads return
// nothing and fails a running inflate.
bool stop_requested() {
    return global_vaz_velto_session != nullptr &&
           check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP) != 0;
}

const char *temporary_folder() {
    const char *env = std::getenv("TMPDIR");
    return env != nullptr && *env != 0 ? env : "/tmp";
}

void copy_reader::resolve() {
    // Looked up once: a result of -1 stays, so later reads keep to the stream.
    if (descriptor == -2) {
        descriptor = vtmv_tmpfile_descriptor(f);
        // What the stream still buffers for writing reaches the file first.
        if (descriptor >= 0 && fflush(f) != 0)
            descriptor = -1;
    }
}

size_t copy_reader::read_file(const uint64_t offset, unsigned char *out, const size_t n) {
    resolve();
    if (descriptor < 0) {
        if (copy_seek(f, offset) < 0)
            return 0;
        return fread(out, 1, n, f);
    }
    return vtmv_pread_all(descriptor, out, n, offset);
}

const copy_reader::held_block *copy_reader::block_at(const uint64_t offset) {
    const uint64_t number = offset / SLOT;
    // The block read anew takes the place of the least recently used block before it (a
    // walk that goes forward holds one block, and the places it jumped to stay held), else
    // of a place not yet used, else of the least recently used block.
    held_block *drop = nullptr, *behind = nullptr, *empty = nullptr;
    for (held_block &b : blocks) {
        if (b.number == number) {
            b.used = ++clock;
            return &b;
        }
        if (b.bytes.empty()) {
            if (empty == nullptr)
                empty = &b;
            continue;
        }
        if (b.number < number && (behind == nullptr || b.used < behind->used))
            behind = &b;
        if (drop == nullptr || b.used < drop->used)
            drop = &b;
    }
    drop = behind != nullptr ? behind : empty != nullptr ? empty : drop;
    const uint64_t start = number * SLOT;
    // The last block is cut at the copy's size: with 300000 bytes, block 2 starts at 262144 and
    // asks for 37856.
    const size_t want = size - start < SLOT ? (size_t)(size - start) : SLOT;
    drop->bytes.resize(SLOT);
    // The old number goes before the bytes are overwritten, so a failed read leaves a block that
    // matches no offset.
    drop->number = UINT64_MAX;
    drop->length = read_file(start, drop->bytes.data(), want);
    if (drop->length == 0)
        return nullptr;
    drop->number = number;
    drop->used = ++clock;
    return drop;
}

size_t copy_reader::read(const uint64_t offset, unsigned char *out, const size_t n) {
    if (offset >= size || halted())
        return 0;
    // Compared by subtraction, since offset + n could overflow.
    const size_t wanted = (uint64_t)n < size - offset ? n : (size_t)(size - offset);
    // A read of several blocks costs no more straight from the file.
    if (wanted >= 2 * (size_t)SLOT)
        return read_file(offset, out, wanted);
    size_t done = 0;
    while (done < wanted) {
        const uint64_t at_offset = offset + done;
        const held_block *b = block_at(at_offset);
        const size_t within = (size_t)(at_offset % SLOT);
        if (b == nullptr || b->length <= within)
            break;
        // A read of 200 bytes at 131000 takes 72 from block 0, then 128 from block 1.
        const size_t part = b->length - within < wanted - done ? b->length - within : wanted - done;
        memcpy(out + done, b->bytes.data() + within, part);
        done += part;
        if (b->length < SLOT && done < wanted)
            break; // the file ends short of the copy's size
    }
    return done;
}

// A file of 1 MiB may make 256 + 64 = 320 MiB.
uint64_t inflate_budget(const uint64_t size) { return (256ull << 20) + 64 * size; }

bool inflate_within_ratio(const uint64_t made, const uint64_t used) {
    return made <= (64ull << 20) + 32 * used;
}

bool inflater::next(const unsigned char **data, size_t *n) {
    while (state == RUNNING) {
        if (r.halted()) {
            state = FAILED;
            break;
        }
        // Refilled only once zlib has consumed the buffer, as the read overwrites it.
        if (z.avail_in == 0 && !input_done) {
            const size_t got = r.read(at, in.data(), CHUNK);
            if (got == 0)
                input_done = true;
            at += got;
            z.next_in = in.data();
            z.avail_in = (uInt)got;
        }
        z.next_out = out.data();
        z.avail_out = CHUNK;
        const int res = inflate(&z, Z_NO_FLUSH);
        const size_t made = CHUNK - z.avail_out;
        // The state may leave RUNNING while this call still returns its last piece; the next call
        // then returns false. Z_BUF_ERROR alone is no failure, because more input may follow.
        if (res == Z_STREAM_END)
            state = ENDED;
        else if ((res != Z_OK && res != Z_BUF_ERROR) || (made == 0 && input_done && z.avail_in == 0))
            state = FAILED;
        if (made > 0) {
            if (capped && !inflate_within_ratio(produced + made, used())) {
                state = FAILED;
                over = true;
                return false;
            }
            if (left != nullptr) {
                // Tested before the subtraction, which would otherwise wrap the unsigned budget;
                // the refused piece is neither charged nor handed out.
                if (made > *left) {
                    state = FAILED;
                    over = true;
                    return false;
                }
                *left -= made;
            }
            produced += made;
            *data = out.data();
            *n = made;
            return true;
        }
    }
    return false;
}

} // namespace carve_check

// check_copy.cpp - what the whole-file checks share.
#include "carve/check_copy.h"

#include <cstdlib>
#include <cstring>

#include "carve/filegen.h"
#include "core/velto_session.h"

namespace carve_check {

// Gives the whole-file checks a stop poll, a temporary folder, bounded reads from a copy and a
// pull-style zlib inflater. Callers repeat next() until it returns false; it draws compressed
// bytes through the copy_reader and gives up once that reader is halted. Output is held to a ratio
// of the input and to a byte budget that several inflaters can share.
bool stop_requested() {
    return global_vaz_velto_session != nullptr &&
           check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP) != 0;
}

const char *temporary_folder() {
    const char *env = std::getenv("TMPDIR");
    return env != nullptr && *env != 0 ? env : "/tmp";
}

size_t copy_reader::read(const uint64_t offset, unsigned char *out, const size_t n) {
    if (offset >= size || halted())
        return 0;
    // The subtraction cannot wrap, as offset is below size here: at offset 90 of 100, a request
    // for 64 gets 10.
    const size_t wanted = (uint64_t)n < size - offset ? n : (size_t)(size - offset);
    if (my_fseek(f, (int64_t)offset, SEEK_SET) < 0)
        return 0;
    return fread(out, 1, wanted, f);
}

uint64_t inflate_budget(const uint64_t size) { return (256ull << 20) + 64 * size; }

// With 1 MiB used, up to 96 MiB may be made.
bool inflate_within_ratio(const uint64_t made, const uint64_t used) {
    return made <= (64ull << 20) + 32 * used;
}

bool inflater::next(const unsigned char **data, size_t *n) {
    while (state == RUNNING) {
        if (r.halted()) {
            state = FAILED;
            break;
        }
        if (z.avail_in == 0 && !input_done) {
            const size_t got = r.read(at, in.data(), CHUNK);
            // An empty read is not yet a failure: zlib may still hold output to deliver.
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
        // The last piece is still returned below; the following call then returns false.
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
                // Tested before subtracting, since the unsigned budget would wrap.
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

// candidate_check.cpp - a guessed file judged by its format's recogniser.
#include "carve/candidate_check.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "carve/file_list.h"
#include "carve/filegen.h"
#include "core/log.h"
#include "winapi.h"

namespace {

const uint32_t BLOCK = 512;
const uint32_t HEAD = 65536; // what the search's lookup looks at from a block on

// The candidate's bytes: all into the temporary copy, the first HEAD of them kept.
struct candidate_copy {
    FILE *stream;
    std::vector<unsigned char> head;
    uint64_t size;
    bool failed;
};

bool to_copy(void *context, const char *data, const uint32_t length) {
    candidate_copy *c = (candidate_copy *)context;
    if (c->size < HEAD) {
        const uint64_t room = HEAD - c->size;
        memcpy(c->head.data() + c->size, data, length < room ? length : (size_t)room);
    }
    if (fwrite(data, 1, length, c->stream) != length) {
        c->failed = true;
        return false;
    }
    c->size += length;
    return true;
}

bool size_only(const file_check_fn_t check) {
    return check == &file_check_size || check == &file_check_size_min ||
           check == &file_check_size_max;
}

// The formats a search takes when the user chose none, as rows of their own (the user's
// choice in list_file_enable stays as it is).
std::vector<file_enable_t> default_formats() {
    std::vector<file_enable_t> rows;
    for (const file_enable_t *row = list_file_enable; row->file_hint != nullptr; row++)
        rows.push_back({row->file_hint, row->file_hint->enable_by_default});
    rows.push_back({nullptr, 0});
    return rows;
}

// The recogniser's verdict on the copy: true when its file check keeps exactly size bytes.
bool judge(candidate_copy &copy, const uint64_t size) {
    file_recovery_t none;
    file_recovery_t fr;
    none.blocksize = BLOCK;
    fr.blocksize = BLOCK;
    reset_file_recovery(&none);
    reset_file_recovery(&fr);
    fr.location.start = 0;
    const file_check_t *hit = header_check_lookup(copy.head.data(), HEAD, 0, &none, &fr);
    if (hit == nullptr || hit->file_stat == nullptr || hit->file_stat->file_hint == nullptr)
        return false;
    const file_hint_t *hint = hit->file_stat->file_hint;
    fr.file_stat = hit->file_stat;
    const char *extension = fr.extension != nullptr ? fr.extension : hint->extension;
    if (hint->recover != 1 || fr.file_check == nullptr || size_only(fr.file_check)) {
        log_info("guess: %s has no check of the whole file\n", extension);
        return false;
    }
    snprintf(fr.filename, sizeof(fr.filename), "guess.%s", extension);
    fr.handle = copy.stream;
    // The data check sees each block after the one before it, as in the search.
    std::vector<unsigned char> blocks(2 * BLOCK, 0);
    if (my_fseek(copy.stream, 0, SEEK_SET) < 0)
        return false;
    bool stopped = false;
    while (fr.file_size < size && !stopped) {
        memcpy(blocks.data(), blocks.data() + BLOCK, BLOCK);
        memset(blocks.data() + BLOCK, 0, BLOCK);
        if (fread(blocks.data() + BLOCK, 1, BLOCK, copy.stream) == 0)
            return false;
        if (fr.data_check != nullptr) {
            const data_check_t res = fr.data_check(blocks.data(), 2 * BLOCK, &fr);
            fr.file_size += BLOCK;
            if (res == DC_ERROR)
                return false;
            stopped = res == DC_STOP;
        } else {
            fr.file_size += BLOCK;
        }
        if (at_max_filesize(hint->max_filesize, fr.file_size))
            stopped = true;
    }
    // Never more than the candidate: its size is what is asked about.
    if (fr.file_size > size)
        fr.file_size = size;
    fr.file_check(&fr);
    if (fr.file_size > size || (fr.file_size > 0 && fr.file_size < fr.min_filesize))
        fr.file_size = 0;
    log_info("guess: %s of %llu bytes, the file check keeps %llu\n", extension,
             (unsigned long long)size, (unsigned long long)fr.file_size);
    return fr.file_size == size;
}

} // namespace

bool carve_candidate_accepts(void *, const uint64_t size, candidate_source source,
                             void *source_context) {
    if (size == 0 || !mv_list_empty(&file_check_list.list))
        return false;
    candidate_copy copy = {vtmv_tmpfile(), std::vector<unsigned char>(HEAD, 0), 0, false};
    if (copy.stream == nullptr) {
        log_error("guess: no temporary copy can be made\n");
        return false;
    }
    bool accepted = false;
    if (source(source_context, to_copy, &copy) && !copy.failed && copy.size == size &&
        fflush(copy.stream) == 0) {
        std::vector<file_enable_t> rows = default_formats();
        file_stat_t *stats = init_file_stats(rows.data());
        header_ignored(nullptr);
        accepted = judge(copy, size);
        header_ignored(nullptr);
        free_header_check();
        free(stats);
    }
    fclose(copy.stream);
    return accepted;
}

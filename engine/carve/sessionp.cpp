// sessionp.cpp - the carving session file.
#include "carve/sessionp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/log.h"

namespace {

// Length of the zero padding that ends a session file; session_load also takes it as the size to
// read when the real one cannot be found.
const size_t ZERO_TAIL = 40960;

// These words go into the command text that state_from_command in the search driver matches, so
// both lists must change together. Each ends with the comma that separates command items; a state
// without a word adds nothing.
const char *state_word(const quarnelo_status_t status) {
    switch (status) {
    case STATUS_FIND_OFFSET: return "status=find_offset,";
    case STATUS_UNFORMAT: return "status=unformat,";
    case STATUS_EXT2_ON: return "status=ext2_on,";
    case STATUS_EXT2_ON_BF: return "status=ext2_on_bf,";
    case STATUS_EXT2_OFF: return "status=ext2_off,";
    case STATUS_EXT2_OFF_BF: return "status=ext2_off_bf,";
    case STATUS_EXT2_ON_SAVE_EVERYTHING: return "status=ext2_on_save_everything,";
    case STATUS_EXT2_OFF_SAVE_EVERYTHING: return "status=ext2_off_save_everything,";
    default: return "";
    }
}

// The session text names formats by extension, so a row without one cannot be listed as an
// exception.
bool has_extension(const file_hint_t *hint) {
    return hint->extension != NULL && hint->extension[0] != '\0';
}

// The format choice: the rows that differ from their default when those are the
// fewest to name, else everything enabled or disabled with the exceptions.
std::string format_choice(const file_enable_t *rows) {
    // Of 300 rows with 290 enabled and 280 at their default, naming the differences takes 20
    // entries, but "everything,enable," needs only the 10 disabled ones. The test below sees this
    // as 280 < 290. On a tie the defaults win.
    unsigned int disabled = 0, enabled = 0, at_default = 0;
    for (const file_enable_t *r = rows; r != NULL && r->file_hint != NULL; r++) {
        if (r->enable == 0)
            disabled++;
        else
            enabled++;
        // Both flags are reduced to zero or non-zero first, so two different non-zero values still
        // count as equal.
        if ((r->enable != 0) == (r->file_hint->enable_by_default != 0))
            at_default++;
    }
    std::string text;
    const unsigned int most = disabled > enabled ? disabled : enabled;
    if (at_default >= most) {
        // When no row differs the text stays empty, which stands for the default selection.
        for (const file_enable_t *r = rows; r != NULL && r->file_hint != NULL; r++)
            if ((r->enable != 0) != (r->file_hint->enable_by_default != 0) &&
                has_extension(r->file_hint))
                text += std::string(r->file_hint->extension) +
                        (r->enable != 0 ? ",enable," : ",disable,");
    } else if (enabled > disabled) {
        text += "everything,enable,";
        for (const file_enable_t *r = rows; r != NULL && r->file_hint != NULL; r++)
            if (r->enable == 0 && has_extension(r->file_hint))
                text += std::string(r->file_hint->extension) + ",disable,";
    } else {
        // Also reached when as many rows are enabled as disabled, since the test above is strict.
        text += "everything,disable,";
        for (const file_enable_t *r = rows; r != NULL && r->file_hint != NULL; r++)
            if (r->enable != 0 && has_extension(r->file_hint))
                text += std::string(r->file_hint->extension) + ",enable,";
    }
    return text;
}

// Ten chunks of 4096 bytes make up the 40960. A short write ends the loop, and the total then
// misses ZERO_TAIL, which gives -1.
int write_zero_tail(FILE *f) {
    static const char zeros[4096] = {0};
    size_t written = 0;
    while (written < ZERO_TAIL) {
        const size_t n = fwrite(zeros, 1, sizeof(zeros), f);
        written += n;
        if (n != sizeof(zeros))
            break;
    }
    return written == ZERO_TAIL ? 0 : -1;
}

} // namespace

int session_save(const alloc_data_t *list_free_space, const struct qu_param *params,
                 const struct qu_options *options) {
    // A finished search reports success without touching the file, so a session saved earlier is
    // not overwritten.
    if (params != NULL && params->status == STATUS_QUIT)
        return 0;
    // Opening with "wb" empties the previous session at once, before the new one is written.
    FILE *f = fopen(SESSION_FILENAME, "wb");
    if (f == NULL) {
        log_critical("Can't create quarnelo.ses file: %s\n", strerror(errno));
        return -1;
    }
    // With null arguments the file gets the zero tail alone; session_load uses this to create an
    // empty session, which it later rejects for lacking the '#'.
    if (params != NULL && options != NULL && list_free_space != NULL) {
        if (options->verbose > 1)
            log_trace("session_save\n");
        const disk_t *disk = params->disk;
        const unsigned int ss = disk->sector_size != 0 ? disk->sector_size : 512;
        fprintf(f, "#%u\n", (unsigned int)time(NULL));
        // session_load takes the text up to the first space as the device and the rest of the line
        // as the command, so the items that follow must not contain a newline.
        fprintf(f, "%s %s,%u,", disk->device != NULL ? disk->device : "",
                disk->arch != NULL && disk->arch->part_name_option != NULL
                    ? disk->arch->part_name_option
                    : "",
                params->partition->order);
        if (params->blocksize > 0)
            fprintf(f, "blocksize,%u,", params->blocksize);
        // The choice is either empty or ends with a comma, so "options," can follow directly.
        fprintf(f, "fileopt,%s", format_choice(options->list_file_format).c_str());
        fputs("options,", f);
        fputs(options->paranoid == 0 ? "paranoid_no," : options->paranoid == 1 ? "paranoid," : "paranoid_bf,", f);
        fputs(options->keep_corrupted_file > 0 ? "keep_corrupted_file," : "keep_corrupted_file_no,", f);
        if (options->mode_ext2)
            fputs("mode_ext2,", f);
        if (options->expert)
            fputs("expert,", f);
        if (options->lowmem)
            fputs("lowmem,", f);
        fputs(params->carve_free_space_only ? "freespace," : "wholespace,", f);
        fprintf(f, "search,%s", state_word(params->status));
        // The offset is stored in sectors, and only once the offset search is behind: 1050112
        // bytes with 512-byte sectors are written as 2051.
        if (params->status != STATUS_FIND_OFFSET && params->offset != QU_OFFSET_UNSET)
            fprintf(f, "%llu,", (unsigned long long)(params->offset / ss));
        fputs("inter\n", f);
        struct mv_list_head *pos;
        mv_list_for_each(pos, const_cast<struct mv_list_head *>(&list_free_space->list)) {
            const alloc_data_t *r = mv_list_entry(pos, alloc_data_t, list);
            // Both ends are written as sector numbers, the end being the sector that holds the
            // last byte. With 512-byte sectors, bytes 1048576 to 2097151 become "2048-4095".
            fprintf(f, "%llu-%llu\n", (unsigned long long)(r->start / ss),
                    (unsigned long long)(r->end / ss));
        }
    }
    const int res = write_zero_tail(f);
    // Buffered data may reach the disk only at the close, so a failure here counts as a failed
    // save even when all writes succeeded.
    if (fclose(f) != 0)
        return -1;
    return res;
}

// Returns -1 with both output pointers unset unless the '#' line and a device followed by a space
// are found. On success both strings come from strdup and belong to the caller, who has to free
// them.
int session_load(char **cmd_device, char **current_cmd, alloc_data_t *list_free_space) {
    FILE *f = fopen(SESSION_FILENAME, "rb");
    if (f == NULL) {
        log_info("Can't open quarnelo.ses file: %s\n", strerror(errno));
        // Leaves a file of zeros behind, yet the call still fails, as there is no session to
        // resume.
        session_save(NULL, NULL, NULL);
        return -1;
    }
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (size < 0)
        size = (long)ZERO_TAIL;
    fseek(f, 0, SEEK_SET);
    std::string text((size_t)size, '\0');
    const size_t got = fread(text.data(), 1, (size_t)size, f);
    fclose(f);
    text.resize(got);
    // A file holding only the zero tail ends here, as does an empty one.
    if (text.empty() || text[0] != '#')
        return -1;
    size_t p = text.find('\n');
    if (p == std::string::npos)
        return -1;
    p++;
    const size_t space = text.find(' ', p);
    if (space == std::string::npos)
        return -1;
    *cmd_device = strdup(text.substr(p, space - p).c_str());
    const size_t eol = text.find('\n', space + 1);
    // Without a newline after the command there can be no ranges; the call still succeeds and
    // leaves the list alone.
    if (eol == std::string::npos) {
        *current_cmd = strdup(text.substr(space + 1).c_str());
        return 0;
    }
    *current_cmd = strdup(text.substr(space + 1, eol - space - 1).c_str());
    p = eol + 1;
    const char *s = text.c_str() + p;
    // Reads "start-end" lines until something does not fit, normally the first byte of the zero
    // tail. Ranges added before that point stay in the list, and the result is still 0.
    while (true) {
        char *endp;
        // The digit is checked first because strtoull would also accept leading blanks and a sign.
        if (*s < '0' || *s > '9')
            break;
        const unsigned long long start = strtoull(s, &endp, 10);
        if (*endp != '-')
            break;
        s = endp + 1;
        if (*s < '0' || *s > '9')
            break;
        const unsigned long long end = strtoull(s, &endp, 10);
        s = endp;
        // A range counts only if its line is ended, so a number cut off at the end of the file is
        // dropped.
        if (*s != '\n' && *s != '\r')
            break;
        while (*s == '\n' || *s == '\r')
            s++;
        // A reversed range is skipped and reading goes on; one with equal ends is a single sector
        // and is kept.
        if (end >= start) {
            alloc_data_t *r = static_cast<alloc_data_t *>(MALLOC(sizeof(alloc_data_t)));
            // The values stay sector numbers as session_save wrote them, not byte offsets like
            // those of the list it saved from.
            r->start = start;
            r->end = end;
            r->file_stat = NULL;
            r->data = 1;
            // Appending keeps the order of the file; overlaps are not looked for here.
            mv_list_add_tail(&r->list, &list_free_space->list);
        }
    }
    return 0;
}

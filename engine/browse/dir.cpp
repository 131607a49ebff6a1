// dir.cpp - the directory-reader layer: listings, walks and local files.
#include "browse/dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "core/setdate.h"
#include "disk/log_part.h"
#include "winapi.h"

// The length of the code-page-936 character at text (1, 2 or 4 bytes; 1 at the
// terminator or where the bytes are no character). Names here are ANSI text: the second
// byte of a two-byte character may be 0x5C ("\") or 0x7C ("|"), and belongs to it.
static size_t ansi_char_bytes(const char *text) {
    // The bytes are compared as unsigned, because a plain char may be signed and 0x81 would then
    // be negative. 0x80 and 0xFF start no longer character.
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x81 || lead == 0xFF)
        return 1;
    const unsigned char second = static_cast<unsigned char>(text[1]);
    // A digit as second byte marks the four-byte form: 81 30 81 30 gives 4, while 81 30 41 gives
    // 1. Each further byte is read only when the one before is not zero, so the read never passes
    // the terminator.
    if (second >= 0x30 && second <= 0x39) {
        const unsigned char third = static_cast<unsigned char>(text[2]);
        const unsigned char fourth = third != 0 ? static_cast<unsigned char>(text[3]) : 0;
        if (third >= 0x81 && third <= 0xFE && fourth >= 0x30 && fourth <= 0x39)
            return 4;
        return 1;
    }
    // For example B5 5C gives 2, so its second byte is not taken for a backslash.
    if (second >= 0x40 && second <= 0xFE && second != 0x7F)
        return 2;
    // A lead byte without a fitting second byte counts alone. The result is thus never 0, and
    // loops that step by it always move on.
    return 1;
}

namespace {

// A fresh copy of text in engine memory (released with free).
char *copy_string(const std::string &text) {
    char *copy = static_cast<char *>(MALLOC(text.size() + 1));
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// ---------------------------------------------------------------------------------------
// Recursion guards: the directories open on a walk's path
// ---------------------------------------------------------------------------------------
struct dir_guard {
    // A stack of the inodes from the walk's start down to the current directory; only the first
    // depth entries count.
    unsigned long int inode[256];
    unsigned int depth;

    // To be asked before push, which does not check the bound: at depth 256 it would write past
    // the array.
    bool full() const { return depth >= 256; }
    // Looks only at the current path, not at all directories seen. A loop in the tree is therefore
    // stopped, while a directory reached from two separate branches is walked twice.
    bool holds(const unsigned long int ino) const {
        for (unsigned int i = 0; i < depth; i++)
            if (inode[i] == ino)
                return true;
        return false;
    }
    void push(const unsigned long int ino) { inode[depth++] = ino; }
    void pop() { depth--; }
};

// One guard for each kind of walk, with depth 0 at program start. Each call that pushes also pops
// before it returns, so the guard is empty again for the next walk.
dir_guard log_guard;
dir_guard copy_guard;

// ---------------------------------------------------------------------------------------
// Listing texts
// ---------------------------------------------------------------------------------------
const char *const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The date column of a listing line; true when the year is one of 2000 to 2014.
bool date_text(const file_info_t *file, char *text, const size_t size) {
    // A time of 0 stands for no date and gives the blank column below.
    if (file->mv_mtime != 0) {
        const time_t when = file->mv_mtime;
        struct tm tm_local;
        if (localtime_r(&when, &tm_local) != nullptr) {
            // The text is 17 characters wide, as in " 5-Jan-2012 09:07", the same as the blank
            // column, so the names after it line up.
            snprintf(text, size < 81 ? size : 81, "%2d-%s-%4d %02d:%02d", tm_local.tm_mday,
                     month_names[tm_local.tm_mon], tm_local.tm_year + 1900, tm_local.tm_hour,
                     tm_local.tm_min);
            // tm_year counts from 1900, so 100 is 2000 and 114 is 2014.
            return tm_local.tm_year >= 100 && tm_local.tm_year <= 114;
        }
    }
    snprintf(text, size, "%17s", "");
    return false;
}

// ---------------------------------------------------------------------------------------
// Local paths
// ---------------------------------------------------------------------------------------
const file_info_t *info_of(const struct mv_list_head *link) {
    // Goes from the link embedded in an entry back to the entry itself. The macro gets a non-const
    // link, but the result is const again.
    return mv_list_entry(const_cast<struct mv_list_head *>(link), file_info_t, list);
}

// Callers that scan a text ask this only for one-byte characters. Testing the first byte of a text
// needs no such care, as it cannot be the second half of a character.
bool is_separator(const char c) {
    return c == '/' || c == '\\';
}

// Empty parts are dropped: "/a//b\c/" gives a, b and c. "." and ".." are kept, and a leading
// separator leaves no trace, which is why path_root looks at the path itself.
std::vector<std::string> split_components(const char *path) {
    std::vector<std::string> parts;
    std::string current;
    for (const char *p = path; *p != '\0';) {
        const size_t n = ansi_char_bytes(p);
        if (n == 1 && is_separator(*p)) {
            if (!current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current.append(p, n);
        }
        p += n;
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

// True when the last character of text is a separator (not the second byte of one).
bool ends_with_separator(const std::string &text) {
    // The text is walked from its start because the last byte alone does not tell: after B5 the
    // byte 5C belongs to a character, and the answer is false.
    bool last = false;
    for (size_t at = 0; at < text.size();) {
        const size_t n = ansi_char_bytes(text.c_str() + at);
        last = n == 1 && is_separator(text[at]);
        at += n;
    }
    return last;
}

// An empty base adds no separator, so a relative path stays relative: "" and "a" give "a", "/" and
// "a" give "/a", "/tmp" and "a" give "/tmp/a".
std::string joined(const std::string &base, const std::string &component) {
    if (base.empty() || ends_with_separator(base))
        return base + component;
    return base + "/" + component;
}

// name with " (n)" before its extension; n = 1 gives the name itself.
std::string numbered(const std::string &name, const unsigned int n) {
    if (n <= 1)
        return name;
    // The first dot counts, and a leading one does not: with n = 2, "a.tar.gz" becomes "a
    // (2).tar.gz" and ".profile" becomes ".profile (2)". A plain byte search is enough, since 0x2E
    // is never a later byte of a longer character.
    const size_t dot = name.find('.');
    const size_t at = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, at) + " (" + std::to_string(n) + ")" + name.substr(at);
}

// The Windows repair of a refused name.
std::string converted(const std::string &name) {
    // One byte more than the name, for the terminator that filename_convert writes after at most
    // name.size() bytes.
    std::vector<char> buffer(name.size() + 1);
    filename_convert(buffer.data(), name.c_str(), static_cast<unsigned int>(name.size()));
    return std::string(buffer.data());
}

size_t ansi_char_length(const std::string &text, const size_t at) {
    return ansi_char_bytes(text.c_str() + at);
}

// A name the local file system finds too long, cut to fit: its head up to a character
// boundary, and its extension when that is short.
std::string shortened(const std::string &name) {
    // The limit is in bytes of code page 936. Should each two-byte character become three bytes in
    // UTF-8, 120 bytes grow to 180, still below the 255 that common Linux file systems allow a
    // name.
    const size_t keep = 120;
    // Here the last dot counts, unlike in numbered. An extension of more than 16 bytes, dot
    // included, is treated as part of the head and may be cut.
    const size_t dot = name.rfind('.');
    std::string extension;
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16)
        extension = name.substr(dot);
    std::string head;
    for (size_t at = 0; at < name.size() - extension.size();) {
        const size_t n = ansi_char_length(name, at);
        // A character that does not fit whole is left out: with 119 bytes taken, a two-byte one
        // ends the head at 119.
        if (head.size() + n > keep)
            break;
        head.append(name, at, n);
        at += n;
    }
    return head + extension;
}

// A path that does not exist, or cannot be looked up, gives false.
bool is_directory(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Appends directory component to path and makes sure it exists as a directory: an
// existing directory is used, a file in its place gives the component a numbered name,
// a refused name is repaired once. Other failures are left for the file open to report.
void descend(std::string &path, const std::string &component) {
    std::string name = component;
    for (unsigned int n = 1; n < 10000; n++) {
        const std::string candidate = joined(path, numbered(name, n));
        // A directory that is already there counts as success, so files of one folder end up
        // together when it is asked for again.
        if (_mkdir(candidate.c_str()) == 0 || is_directory(candidate)) {
            path = candidate;
            return;
        }
        const int error = errno;
        if (error == EINVAL && converted(name) != name) {
            // With n = 0 the loop goes on at 1, so the repaired name is first tried without a
            // number. Converting a converted name changes nothing, so this branch is taken at most
            // once.
            name = converted(name);
            n = 0;
            continue;
        }
        if (error != EEXIST)
            break;
    }
    // The path moves on even though the folder was not made; the later open below it then fails
    // and reports the error.
    path = joined(path, name);
}

// The first count directories of components, under root.
std::string make_directories(const char *root, const std::vector<std::string> &components,
                             const size_t count) {
    // Without a root the path starts empty and is relative to the current directory.
    std::string path = root != nullptr ? root : "";
    for (size_t i = 0; i < count; i++)
        descend(path, components[i]);
    return path;
}

std::vector<std::string> path_components(const char *localroot, const char *relative) {
    std::vector<std::string> components = split_components(relative);
    // Without a target the components stay as the caller wrote them, ".." included. With one, each
    // goes through local_component: "a/../b" becomes a, _ and b, so no component can climb out of
    // the target.
    if (localroot == nullptr)
        return components;
    for (std::string &component : components) {
        // Room for the size + 1 bytes that may be copied and a terminator; the "_" given for an
        // empty name fits too.
        std::vector<char> buffer(component.size() + 2);
        local_component(buffer.data(), component.c_str(),
                        static_cast<unsigned int>(component.size() + 1));
        component = buffer.data();
    }
    return components;
}

// The start of a path taken as it is: "/" for an absolute one.
const char *path_root(const char *localroot, const char *relative) {
    if (localroot != nullptr)
        return localroot;
    return is_separator(relative[0]) ? "/" : nullptr;
}

// The refusals of links under the target on this thread: the last one met (for the line
// of the file it stopped) and the first one not yet taken (for the answer).
thread_local std::string last_refusal;
// Kept until local_refusal_clear, across any number of files, while last_refusal is emptied at the
// start of each walk under a target.
thread_local std::string first_refusal;

// Notes the refusal of path in both texts and in the log. The first text is set only when empty,
// so an answer names the link met first, however many follow.
void refuse_link(const std::string &path) {
    // The text goes to the log and into answers, which are UTF-8; path is in code page 936.
    last_refusal = "'" + vtmv_ansi_to_local(path.c_str()) +
                   "' is a link inside the target: nothing is written through a link";
    if (first_refusal.empty())
        first_refusal = last_refusal;
    log_error("Refused: %s\n", last_refusal.c_str());
}

// The folders under a target, made and opened from the target's own descriptor one
// component at a time, never through a link.
struct beneath {
    // Owned by the object, as is dir. Both are -1 when the target could not be opened, and both
    // are the same descriptor until the first folder is entered.
    int target = -1;
    int dir = -1;     // the folder reached so far (target at first)
    std::string path; // its name, the target's as given
    int error = 0;    // why the walk stopped

    explicit beneath(const char *root) : path(root) {
        // Emptied for each walk, so that a link met for an earlier file is not reported for this
        // one.
        last_refusal.clear();
        target = vtmv_target_open(root);
        error = target < 0 ? errno : 0;
        dir = target;
    }
    ~beneath() {
        // While no folder has been entered, dir is the target's own descriptor and must not be
        // closed twice.
        if (dir >= 0 && dir != target)
            _close(dir);
        if (target >= 0)
            _close(target);
    }
    // A copy would hold the same descriptors, and both destructors would close them.
    beneath(const beneath &) = delete;
    beneath &operator=(const beneath &) = delete;

    // Goes down into folder component, made when missing: an existing folder is used, a
    // file in its place gives the component a numbered name, a refused name is repaired
    // once, and a link there stops the walk.
    bool descend(const std::string &component) {
        if (dir < 0)
            return false;
        std::string name = component;
        for (unsigned int n = 1; n < 10000; n++) {
            const std::string candidate = numbered(name, n);
            const int next = vtmv_folder_beneath(target, dir, candidate.c_str(), TRUE, nullptr);
            if (next >= 0) {
                // Each step closes the folder it leaves, so a finished step holds at most two
                // descriptors however deep the path is. The target stays open because later steps
                // still need it.
                if (dir != target)
                    _close(dir);
                dir = next;
                path = joined(path, candidate);
                return true;
            }
            error = errno;
            // A link ends the walk at once; no numbered name is tried beside it.
            if (error == ELOOP) {
                refuse_link(joined(path, candidate));
                break;
            }
            if (error == EINVAL && converted(name) != name) {
                name = converted(name);
                n = 0;
                continue;
            }
            // Either error means that something other than a folder has the name, so the next
            // number is tried: with a file "a" in the way the folder becomes "a (2)". Any other
            // error ends the walk.
            if (error != ENOTDIR && error != EEXIST)
                break;
        }
        // After a failure path names the folder that was wanted while dir stays at the last one
        // reached. The path then serves for messages only, not for opening files through dir.
        path = joined(path, name);
        return false;
    }

    bool descend_all(const std::vector<std::string> &components, const size_t count) {
        for (size_t i = 0; i < count; i++)
            if (!descend(components[i]))
                return false;
        // With a count of 0 the loop does nothing, and this still reports a target that could not
        // be opened.
        return dir >= 0;
    }
};

// The part of full (a path fopen_local or mkdir_local gave) below root; empty when full
// does not lie below root.
std::string relative_to(const char *root, const char *full) {
    // A comparison of text only; neither ".." nor links are resolved. With root "/out", "/out/a/b"
    // gives "/a/b"; with root "/out/", "/out/a" gives "a".
    const std::string base = root != nullptr ? root : "";
    const std::string path = full != nullptr ? full : "";
    if (base.empty() || path.size() <= base.size() || path.compare(0, base.size(), base) != 0)
        return std::string();
    std::string rest = path.substr(base.size());
    // Refuses a mere common beginning: "/outer/x" starts with "/out", but the rest "er/x" does not
    // begin at a separator.
    if (!ends_with_separator(base) && !is_separator(rest[0]))
        return std::string();
    return rest;
}

// fopen_local without a target: the path taken as it is.
FILE *fopen_by_name(char **localfilename, const char *filename,
                    const std::vector<std::string> &components) {
    // All components but the last become directories; the last is the file's name, or "_" when the
    // path has none.
    std::string directory = make_directories(path_root(nullptr, filename), components,
                                             components.empty() ? 0 : components.size() - 1);
    std::string name = components.empty() ? std::string("_") : components.back();
    std::string path = joined(directory, name);
    FILE *stream = nullptr;
    for (unsigned int n = 1; n < 10000 && stream == nullptr; n++) {
        path = joined(directory, numbered(name, n));
        // The x makes the open fail with EEXIST when the file exists, so nothing is overwritten
        // and the next number is tried. The path tried last goes to the caller even when no file
        // was opened.
        stream = vtmv_fopen(path.c_str(), "wbx");
        if (stream != nullptr || errno != EEXIST)
            break;
    }
    *localfilename = copy_string(path);
    return stream;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------------------
unsigned int delete_list_file(struct mv_list_head *list) {
    unsigned int count = 0;
    struct mv_list_head *walker = list->next;
    while (walker != list) {
        // Read before the entry is freed, since the link lies inside the entry.
        struct mv_list_head *next = walker->next;
        file_info_t *file = mv_list_entry(walker, file_info_t, list);
        mv_list_del(walker);
        free(file->name);
        free(file);
        count++;
        walker = next;
    }
    // The head belongs to the caller and is left as an empty list, so a second call returns 0 and
    // frees nothing twice.
    INIT_MV_LIST_HEAD(list);
    return count;
}

// Order for a list sort, negative when a comes first. Entries with the 0x4000 bit, which
// directories carry, precede the others; among them "." comes first and ".." second, and the rest
// follow by the byte values of their names.
int filesort(const struct mv_list_head *a, const struct mv_list_head *b) {
    const file_info_t *file_a = info_of(a);
    const file_info_t *file_b = info_of(b);
    const int dir_a = static_cast<int>(file_a->st_mode & 0x4000);
    const int dir_b = static_cast<int>(file_b->st_mode & 0x4000);
    if (dir_a != dir_b)
        return dir_b - dir_a;
    if (dir_a != 0) {
        if (strcmp(file_a->name, ".") == 0)
            return -1;
        if (strcmp(file_b->name, ".") == 0)
            return 1;
        if (strcmp(file_a->name, "..") == 0)
            return -1;
        if (strcmp(file_b->name, "..") == 0)
            return 1;
    }
    return strcmp(file_a->name, file_b->name);
}

// Fills the 10 characters of an "ls -l" mode and a terminator, so str needs 11 bytes: 0x81ED gives
// "-rwxr-xr-x".
void mode_string(const unsigned int mode, char *str) {
    switch (mode & 0xF000) {
    case 0x1000: str[0] = 'p'; break;
    case 0x2000: str[0] = 'c'; break;
    case 0x4000: str[0] = 'd'; break;
    case 0x6000: str[0] = 'b'; break;
    case 0x8000: str[0] = '-'; break;
    case 0xA000: str[0] = 'l'; break;
    case 0xC000: str[0] = 's'; break;
    default: str[0] = '?'; break;
    }
    const char letters[] = "rwxrwxrwx";
    // The mask moves from 0x100, the owner's read bit, down to 0x1, the execute bit for others.
    for (unsigned int i = 0; i < 9; i++)
        str[1 + i] = (mode & (0x100u >> i)) != 0 ? letters[i] : '-';
    // The three special bits share the place of an execute letter: lower case when that execute
    // bit is set too, upper case when not. Thus 0x89ED gives "-rwsr-xr-x". This must follow the
    // loop, which would overwrite it.
    if ((mode & 0x800) != 0)
        str[3] = (mode & 0x40) != 0 ? 's' : 'S';
    if ((mode & 0x400) != 0)
        str[6] = (mode & 0x8) != 0 ? 's' : 'S';
    if ((mode & 0x200) != 0)
        str[9] = (mode & 0x1) != 0 ? 't' : 'T';
    str[10] = '\0';
}

// Logs one line for each entry and returns 1 when at least one has a date from 2000 to 2014, else
// 0. Without dir_data the heading and the full paths are left out.
int dir_aff_log(const dir_data_t *dir_data, const struct mv_list_head *list) {
    int in_range = 0;
    if (dir_data != nullptr)
        log_info("Directory %s\n", dir_data->current_directory);
    for (const struct mv_list_head *walker = list->next; walker != list; walker = walker->next) {
        const file_info_t *file = info_of(walker);
        char date[81];
        char mode[11];
        if (date_text(file, date, sizeof(date)))
            in_range = 1;
        mode_string(file->st_mode, mode);
        log_info("%s", (file->status & FILE_STATUS_DELETED) != 0 ? "X" : " ");
        log_info("%7lu %s %5u  %5u %9llu %s ", static_cast<unsigned long int>(file->st_ino), mode,
                 file->st_uid, file->st_gid, static_cast<unsigned long long int>(file->st_size),
                 date);
        if (dir_data != nullptr && (dir_data->param & DIR_PARAM_FULL_PATH) != 0) {
            // The root already ends in a slash, so the name follows "/" directly; "/a" needs one
            // more, giving "/a/name".
            if (strcmp(dir_data->current_directory, "/") == 0)
                log_info("/");
            else
                log_info("%s/", dir_data->current_directory);
        }
        log_info("%s\n", file->name);
    }
    return in_range;
}

// Like dir_aff_log, with the same return value, but it puts the partition's line first and prints
// bare names whatever dir_data->param says.
int log_list_file(const disk_t *disk, const partition_t *partition, const dir_data_t *dir_data,
                  const struct mv_list_head *list) {
    int in_range = 0;
    log_partition(disk, partition);
    if (dir_data != nullptr)
        log_info("Directory %s\n", dir_data->current_directory);
    for (const struct mv_list_head *walker = list->next; walker != list; walker = walker->next) {
        const file_info_t *file = info_of(walker);
        char date[81];
        char mode[11];
        if (date_text(file, date, sizeof(date)))
            in_range = 1;
        mode_string(file->st_mode, mode);
        log_info("%s", (file->status & FILE_STATUS_DELETED) != 0 ? "X" : " ");
        log_info("%7lu ", static_cast<unsigned long int>(file->st_ino));
        log_info("%s %5u %5u ", mode, file->st_uid, file->st_gid);
        log_info("%9llu", static_cast<unsigned long long int>(file->st_size));
        log_info(" %s %s\n", date, file->name);
    }
    return in_range;
}

// ---------------------------------------------------------------------------------------
// Whole-partition walks
// ---------------------------------------------------------------------------------------
static int dir_whole_partition_log_aux(disk_t *disk, const partition_t *partition,
                                       dir_data_t *dir_data, const unsigned long int inode) {
    // The 257th nested level is not listed. The recursive call ignores this 1, so the directories
    // above go on with their other entries.
    if (log_guard.full())
        return 1;
    if (dir_data->verbose > 0)
        log_info("\ndir_partition inode=%lu\n", inode);
    struct mv_list_head list;
    INIT_MV_LIST_HEAD(&list);
    dir_data->get_dir(disk, partition, dir_data, inode, &list);
    dir_aff_log(dir_data, &list);
    // Pushed before the entries are looked at, so a "." entry, which has this same inode, is found
    // on the guard and not entered. ".." is skipped by its name.
    log_guard.push(inode);
    // All levels share the one current_directory text; each appends a name, recurses and cuts the
    // text back to this length.
    const size_t length = strlen(dir_data->current_directory);
    for (struct mv_list_head *walker = list.next; walker != &list; walker = walker->next) {
        const file_info_t *file = info_of(walker);
        if ((file->st_mode & 0x4000) == 0 || file->st_ino <= 1 || strcmp(file->name, "..") == 0 ||
            log_guard.holds(file->st_ino))
            continue;
        // Keeps the path within 1022 characters and a terminator: at length 1000 a name of 21 is
        // entered and one of 22 is skipped.
        if (length + strlen(file->name) + 1 > 1022)
            continue;
        if (strcmp(dir_data->current_directory, "/") != 0)
            strcat(dir_data->current_directory, "/");
        strcat(dir_data->current_directory, file->name);
        dir_whole_partition_log_aux(disk, partition, dir_data, file->st_ino);
        dir_data->current_directory[length] = '\0';
    }
    // The entries are freed only after the loop, because the names and inodes used for the
    // recursion lie in them.
    delete_list_file(&list);
    log_guard.pop();
    return 0;
}

// Logs the partition once, then walks from inode. dir_data->current_directory must already hold
// the path of that directory, as the walk only appends to it.
int dir_whole_partition_log(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                            const unsigned long int inode) {
    log_partition(disk, partition);
    return dir_whole_partition_log_aux(disk, partition, dir_data, inode);
}

// Walks like the log walk, but builds current_directory from names fit for the local side; the
// volume is read by inode, so the changed names do no harm there. When copy_file is called, the
// text ends in the file's own name.
static void dir_whole_partition_copy_aux(disk_t *disk, const partition_t *partition,
                                         dir_data_t *dir_data, const unsigned long int inode,
                                         unsigned int *copy_ok, unsigned int *copy_bad) {
    if (copy_guard.full())
        return;
    struct mv_list_head list;
    INIT_MV_LIST_HEAD(&list);
    dir_data->get_dir(disk, partition, dir_data, inode, &list);
    copy_guard.push(inode);
    const size_t length = strlen(dir_data->current_directory);
    for (struct mv_list_head *walker = list.next; walker != &list; walker = walker->next) {
        const file_info_t *file = info_of(walker);
        char component[256];
        // Copies at most 255 bytes, so the terminator still fits; a longer name is cut at a
        // character boundary.
        local_component(component, file->name, sizeof(component) - 1);
        // An entry whose path would grow too long is passed over and counts neither as copied nor
        // as failed.
        if (length + strlen(component) + 1 <= 1022) {
            if (strcmp(dir_data->current_directory, "/") != 0)
                strcat(dir_data->current_directory, "/");
            strcat(dir_data->current_directory, component);
            if ((file->st_mode & 0x4000) != 0) {
                // The volume's own name is compared here, since local_component has already turned
                // ".." into "_".
                if (file->st_ino > 1 && strcmp(file->name, "..") != 0 &&
                    !copy_guard.holds(file->st_ino))
                    dir_whole_partition_copy_aux(disk, partition, dir_data, file->st_ino,
                                                 copy_ok, copy_bad);
            } else if ((file->st_mode & 0xF000) == 0x8000) {
                // Only regular files (type 0x8000) get here; links, devices and the like are not
                // counted. A result of 0 means copied.
                if (dir_data->copy_file(disk, partition, dir_data, file) == 0)
                    (*copy_ok)++;
                else
                    (*copy_bad)++;
            }
        }
        // Done for every entry, files included, or the next name would be appended to this one.
        dir_data->current_directory[length] = '\0';
    }
    delete_list_file(&list);
    copy_guard.pop();
}

void dir_whole_partition_copy(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                              const unsigned long int inode) {
    char *local_dir = static_cast<char *>(MALLOC(4096));
    // Without a current directory there is nowhere to copy to: the call returns with nothing
    // copied and local_dir unchanged.
    if (GetCurrentDirectoryA(4096, local_dir) == 0) {
        free(local_dir);
        return;
    }
    // dir_data keeps the buffer after the return, so it is not released here.
    dir_data->local_dir = local_dir;
    unsigned int copy_ok = 0;
    unsigned int copy_bad = 0;
    dir_whole_partition_copy_aux(disk, partition, dir_data, inode, &copy_ok, &copy_bad);
    log_info("Copy done! %u ok, %u failed", copy_ok, copy_bad);
}

// ---------------------------------------------------------------------------------------
// Local names and files
// ---------------------------------------------------------------------------------------
// Copies at most n bytes of src to dst whole character by whole character, each one-byte
// character for which replaced() holds becoming "_"; returns the bytes copied, without
// terminating dst.
template <typename Replaced>
static unsigned int copy_name(char *dst, const char *src, const unsigned int n, Replaced replaced) {
    unsigned int i = 0;
    while (i < n && src[i] != '\0') {
        const size_t bytes = ansi_char_bytes(src + i);
        if (bytes > 1) {
            // A longer character that would cross the limit ends the copy: with n = 3, "ab" and a
            // two-byte character give 2 bytes.
            if (i + bytes > n)
                break;
            memcpy(dst + i, src + i, bytes);
            i += static_cast<unsigned int>(bytes);
            continue;
        }
        // Passed on as unsigned, so that a test such as c < 0x20 does not catch bytes from 0x80
        // up.
        const unsigned char c = static_cast<unsigned char>(src[i]);
        dst[i++] = replaced(c) ? '_' : static_cast<char>(c);
    }
    return i;
}

// Makes one component fit the Windows rules: "a:b?." becomes "a_b_". "/" is not in the set, so a
// whole path must be split first. dst needs n + 1 bytes.
unsigned int filename_convert(char *dst, const char *src, const unsigned int n) {
    unsigned int i = copy_name(dst, src, n, [](const unsigned char c) {
        return (c >= 0x01 && c <= 0x1F) || strchr("\"*+,:;<=>?[\\]|", c) != nullptr;
    });
    // Trailing spaces and dots go. Single bytes can be tested, as neither 0x20 nor 0x2E ever ends
    // a longer character.
    while (i > 0 && (dst[i - 1] == ' ' || dst[i - 1] == '.'))
        i--;
    // A name of nothing but spaces and dots would be trimmed to nothing and becomes "_"; an empty
    // source stays empty. dst[0] still holds the copied character, since trimming only lowers i.
    if (i == 0 && n > 0 && src[0] != '\0' && (dst[0] == ' ' || dst[0] == '.')) {
        dst[0] = '_';
        i = 1;
    }
    dst[i] = '\0';
    return i;
}

// Changes less than filename_convert: control characters and separators become "_", while
// characters such as "?" and trailing dots stay. dst needs n + 1 bytes and never fewer than 2.
unsigned int local_component(char *dst, const char *src, const unsigned int n) {
    const unsigned int i = copy_name(dst, src, n, [](const unsigned char c) {
        return c < 0x20 || c == 0x7F || c == '/' || c == '\\';
    });
    dst[i] = '\0';
    // None of these can name a file or folder of its own, so each becomes "_" and the length
    // returned is 1.
    if (i == 0 || strcmp(dst, ".") == 0 || strcmp(dst, "..") == 0) {
        strcpy(dst, "_");
        return 1;
    }
    // "C:" alone names a drive where drives exist.
    if (i == 2 && dst[1] == ':' && ((dst[0] >= 'A' && dst[0] <= 'Z') || (dst[0] >= 'a' && dst[0] <= 'z')))
        dst[1] = '_';
    return i;
}

char *gen_local_filename(const char *name) {
    std::string out;
    if (is_separator(name[0]))
        out = "/";
    // The empty root only has to be non-null, so that path_components cleans the components. For
    // example "/a/../b:c" becomes "/a/_/b_c".
    for (const std::string &component : path_components("", name)) {
        const std::string safe = converted(component);
        out = joined(out, safe.empty() ? std::string("_") : safe);
    }
    return copy_string(out);
}

// Returns the path reached, to be released with free. It may differ from the one asked for through
// numbers or repairs, and it is also returned when a folder could not be made, so it is no proof
// that the folder exists.
char *mkdir_local(const char *localroot, const char *pathname) {
    const std::vector<std::string> components = path_components(localroot, pathname);
    if (localroot == nullptr)
        return copy_string(make_directories(path_root(localroot, pathname), components,
                                            components.size()));
    beneath walk(localroot);
    walk.descend_all(components, components.size());
    return copy_string(walk.path);
}

// Makes the folders above filename but not the file; a bare name needs none.
void mkdir_local_for_file(const char *filename) {
    const std::vector<std::string> components = path_components(nullptr, filename);
    if (!components.empty())
        make_directories(path_root(nullptr, filename), components, components.size() - 1);
}

// Creates a new file for writing and never opens an existing one. *localfilename is set on failure
// too, so that the caller can name the file, and is released with free. On failure the result is
// null and errno holds the reason.
FILE *fopen_local(char **localfilename, const char *localroot, const char *filename) {
    const std::vector<std::string> components = path_components(localroot, filename);
    if (localroot == nullptr)
        return fopen_by_name(localfilename, filename, components);
    beneath walk(localroot);
    std::string name = components.empty() ? std::string("_") : components.back();
    if (!walk.descend_all(components, components.empty() ? 0 : components.size() - 1)) {
        *localfilename = copy_string(joined(walk.path, name));
        // Set last, because building the path may have changed errno; walk.error still holds the
        // reason the walk stopped.
        errno = walk.error;
        return nullptr;
    }
    std::string path = joined(walk.path, name);
    int fd = -1;
    int error = 0;
    bool repaired = false;
    bool cut = false;
    for (unsigned int n = 1; n < 10000; n++) {
        path = joined(walk.path, numbered(name, n));
        // O_EXCL makes an existing file fail with EEXIST, which leads to the next number: "a.txt",
        // then "a (2).txt". The name is looked up from the folder's descriptor and not through the
        // full path again.
        fd = vtmv_file_beneath(walk.target, walk.dir, numbered(name, n).c_str(),
                               O_WRONLY | O_CREAT | O_EXCL);
        if (fd >= 0)
            break;
        error = errno;
        if (error == EEXIST)
            continue;
        if (error == ELOOP) {
            refuse_link(path);
            break;
        }
        // The repair and the cut below are each done once and restart the numbering at the plain
        // name. The flags keep a name that is still refused from restarting the loop forever.
        if (error == EINVAL && !repaired) {
            repaired = true;
            name = converted(name);
            n = 0;
            continue;
        }
        if (error == ENAMETOOLONG && !cut) {
            cut = true;
            name = shortened(name);
            n = 0;
            continue;
        }
        break;
    }
    *localfilename = copy_string(path);
    // The file already exists and is open; this only puts a stream around it. When that fails the
    // descriptor still belongs to this function, so it is closed, with errno saved first because
    // _close may change it.
    FILE *stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) {
        if (fd >= 0) {
            error = errno;
            _close(fd);
        }
        errno = error;
    }
    return stream;
}

int open_local_read(const char *localroot, const char *localfilename) {
    if (localroot == nullptr)
        return _open(localfilename, O_RDONLY | O_CLOEXEC);
    // localfilename must be a path that fopen_local or mkdir_local returned for this same spelling
    // of localroot. Any other path fails with EINVAL before anything is opened.
    const std::string relative = relative_to(localroot, localfilename);
    if (relative.empty()) {
        errno = EINVAL;
        return -1;
    }
    return vtmv_open_beneath(localroot, relative.c_str(), O_RDONLY);
}

// Removes a file under the same rule as open_local_read: with a target, a path that does not lie
// below it is refused with EINVAL and nothing is removed.
int unlink_local(const char *localroot, const char *localfilename) {
    if (localroot == nullptr)
        return _unlink(localfilename);
    const std::string relative = relative_to(localroot, localfilename);
    if (relative.empty()) {
        errno = EINVAL;
        return -1;
    }
    return vtmv_unlink_beneath(localroot, relative.c_str());
}

int set_date_local(const char *localroot, const char *localfilename, const time_t actime,
                   const time_t modtime) {
    if (localroot == nullptr)
        return set_date(localfilename, actime, modtime);
    const std::string relative = relative_to(localroot, localfilename);
    struct _utimbuf times = {actime, modtime};
    // The target folder itself keeps its times: the walk names no folder made below it.
    if (relative.empty())
        return 0;
    // A failure is logged here, so a caller that gets -1 need not log it again.
    if (vtmv_utime_beneath(localroot, relative.c_str(), &times) != 0) {
        log_error("ERROR: Couldn't set the file's date and time for %s\n", localfilename);
        return -1;
    }
    return 0;
}

// To be called before a piece of work whose first refusal is wanted. The texts are kept per
// thread, so clearing, writing and asking must happen on the same thread.
void local_refusal_clear() {
    first_refusal.clear();
}

// Empty when nothing was refused since the last clear. The pointer is into the thread's own text
// and must be copied if it is to outlast the next change of it.
const char *local_refusal_first() {
    return first_refusal.c_str();
}

// Ask this before the next walk under a target, which empties the text.
const char *local_refusal() {
    return last_refusal.c_str();
}

int fclose_local(FILE *stream, bool *empty, uint64_t *size) {
    // The second descriptor keeps the file reachable after fclose, which writes out the buffered
    // rest; a size taken before would miss those bytes. It also gives the size without opening the
    // path again.
    const int fd = dup(fileno(stream));
    const int closed = fclose(stream);
    struct stat st;
    const bool known = fd >= 0 && fstat(fd, &st) == 0;
    *empty = known && st.st_size == 0;
    // When the size cannot be learned, *size is left as it was and *empty is false, so a file is
    // never called empty on a guess.
    if (size != nullptr && known)
        *size = (uint64_t)st.st_size;
    if (fd >= 0)
        close(fd);
    // The result of fclose, not 0 when the last buffered bytes could not be written; the file is
    // then incomplete even if *empty is false.
    return closed;
}

// Does nothing and reports success, so a caller's mode has no effect on the local file.
int set_mode(const char *, unsigned int) {
    return 0;
}

// File-system functions with the name rule: names in code page 936, stored as UTF-8, "\"
// and "/" both separators.
#include "platform_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

using namespace vtmv_platform;

namespace {

// The loop stops at one character, so "/" stays "/" and "///" becomes "/"; an empty string comes
// back empty. parent_of and base_of split at the last slash, so a path must pass through here
// first: "/a/b/" would otherwise give "/a/b" and an empty name.
std::string without_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// The folder part as plain text, with no look at the disk: "a/b" gives "a", "/a" gives "/", and a
// bare "a" gives ".", so that the result can be opened as a directory.
std::string parent_of(const std::string &p) {
    auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string base_of(const std::string &p) {
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// rename that never replaces an existing destination.
int rename_noreplace(const std::string &from, const std::string &to) {
    // The kernel tests and renames in one step here, and an existing destination gives EEXIST.
    // EINVAL, ENOSYS and ENOTSUP are taken to mean that this kind of rename is not on offer; other
    // errors go straight to the caller.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // A file system without the no-replace rename: test, then rename.
    struct stat st;
    // lstat counts a dangling link as an existing destination too, which rename would otherwise
    // replace.
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from.c_str(), to.c_str());
}

// Copies one regular file's bytes, mode and times; errno on failure.
bool copy_regular(const std::string &from, const std::string &to, const struct stat &st) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        // close may set errno itself, so the reason the open failed is kept across it.
        int e = errno;
        close(in);
        errno = e;
        return false;
    }
    std::string buffer(1 << 20, '\0');
    bool ok = true;
    for (;;) {
        ssize_t r = read(in, buffer.data(), buffer.size());
        if (r < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (r == 0)
            break;
        // write may take fewer bytes than asked, so the rest is sent again from where it stopped.
        // The break inside leaves this inner loop alone; the test of ok after it ends the outer
        // one.
        for (ssize_t done = 0; done < r;) {
            ssize_t w = write(out, buffer.data() + done, (size_t)(r - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    // Kept before the calls below can overwrite it. The value has a meaning for the caller just
    // when ok is false.
    int e = errno;
    if (ok) {
        // Set after the last write, since each write would move the modification time to now.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
    }
    // Some file systems report a failed write as late as close, so a failure here turns a finished
    // copy into a failed one. An earlier error keeps its own errno.
    if (close(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    close(in);
    errno = e;
    return ok;
}

// ---- shell file operations ------------------------------------------------------------

// The code SHFileOperationA reports for an errno met on the way.
int shell_error(int err, bool source) {
    // A refusal on the source side has its own shell code. The same errno met on the destination
    // goes through the general table, and several callers add ERRORONDEST to it.
    if (source && (err == EACCES || err == EPERM))
        return DE_ACCESSDENIEDSRC;
    return (int)win32_error_from_errno(err);
}

// Reads a list of names that each end in a zero byte, with one more zero byte closing the list:
// "a\0b\0\0" gives two paths. A list without that second zero would be read past its end. A null
// list gives no paths.
std::vector<std::string> path_list(LPCSTR list) {
    std::vector<std::string> out;
    if (!list)
        return out;
    for (const char *p = list; *p; p += std::strlen(p) + 1)
        out.push_back(without_trailing_slashes(local_path(p)));
    return out;
}

bool has_wildcard(const std::string &name) {
    return name.find_first_of("*?") != std::string::npos;
}

// The names in a directory but "." and ".."; false (errno set) when it cannot be opened.
bool list_names(const std::string &dir, std::vector<std::string> &names) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    // Names are collected before anything is done with them, so callers may delete or create
    // entries without disturbing a directory scan in progress. The order is whatever readdir
    // gives; callers that need a fixed order sort.
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.emplace_back(e->d_name);
    closedir(d);
    return true;
}

// The paths a source stands for; a wildcard matching nothing gives none.  0 or an error.
int expand(const std::string &source, std::vector<std::string> &out, bool &wildcard) {
    // Wildcards count in the last component alone; a "*" in a folder name further up is taken
    // literally.
    const std::string pattern = base_of(source);
    wildcard = has_wildcard(pattern);
    if (!wildcard) {
        struct stat st;
        // lstat accepts a link whose target is gone, so such a link can still be copied or deleted
        // as a link.
        if (lstat(source.c_str(), &st) != 0)
            return errno == ENOENT || errno == ENOTDIR ? (int)ERROR_FILE_NOT_FOUND
                                                       : shell_error(errno, true);
        out.push_back(source);
        return 0;
    }
    const std::string dir = parent_of(source);
    const std::string glob = pattern == "*.*" ? "*" : pattern; // "*.*" means every name
    std::vector<std::string> all;
    if (!list_names(dir, all))
        return errno == ENOENT || errno == ENOTDIR ? (int)ERROR_PATH_NOT_FOUND
                                                   : shell_error(errno, true);
    std::vector<std::string> names;
    // Upper and lower case match each other, so "*.TXT" finds "a.txt".
    for (const auto &n : all)
        if (fnmatch(glob.c_str(), n.c_str(), FNM_CASEFOLD) == 0)
            names.push_back(n);
    std::sort(names.begin(), names.end());
    // The root already ends in a slash, so it is joined without a second one: "/x", not "//x".
    for (const auto &n : names)
        out.push_back(dir == "/" ? "/" + n : dir + "/" + n);
    return 0;
}

// Deletes depth first, since rmdir takes empty directories alone. lstat makes a link to a folder
// count as a link: it is unlinked and the folder it names is left alone. The first error stops the
// walk, and what was deleted before it stays deleted.
int remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return shell_error(errno, true);
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (!list_names(path, names))
            return shell_error(errno, true);
        for (const auto &n : names)
            if (int r = remove_tree(path + "/" + n))
                return r;
        if (rmdir(path.c_str()) != 0)
            return shell_error(errno, true);
        return 0;
    }
    if (unlink(path.c_str()) != 0)
        return shell_error(errno, true);
    return 0;
}

// Copies a folder, file or link onto the exact path given; an existing folder is merged into and
// an existing file overwritten. It descends without end if the destination lies inside the source,
// so copy_one tests for that first. The first error ends the copy and leaves what was already
// made.
int copy_tree(const std::string &from, const std::string &to) {
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
        return shell_error(errno, true);
    struct stat dst;
    const bool dst_exists = lstat(to.c_str(), &dst) == 0;
    if (S_ISDIR(st.st_mode)) {
        // The destination was looked at with lstat, so a link to a folder is not a folder here and
        // is refused like a file.
        if (dst_exists && !S_ISDIR(dst.st_mode))
            return DE_FLDDESTISFILE;
        // A new folder starts as 0700 so that its contents can be written even when the source is
        // read-only, such as 0555. The source's mode is put on after the children are in; a folder
        // that was there before keeps its own mode.
        if (!dst_exists && mkdir(to.c_str(), 0700) != 0)
            return shell_error(errno, false) | ERRORONDEST;
        std::vector<std::string> names;
        if (!list_names(from, names))
            return shell_error(errno, true);
        std::sort(names.begin(), names.end());
        for (const auto &n : names)
            if (int r = copy_tree(from + "/" + n, to + "/" + n))
                return r;
        if (!dst_exists)
            chmod(to.c_str(), st.st_mode & 07777);
        // Last of all, because creating entries in the folder changes its modification time.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        utimensat(AT_FDCWD, to.c_str(), times, 0);
        return 0;
    }
    if (dst_exists && S_ISDIR(dst.st_mode))
        return DE_FILEDESTISFLD;
    // A link is made anew with the same text and is not followed, so a relative link points
    // relative to its new place.
    if (S_ISLNK(st.st_mode)) {
        std::string target(4096, '\0');
        ssize_t n = readlink(from.c_str(), target.data(), target.size());
        if (n < 0)
            return shell_error(errno, true);
        // readlink gives a length and no terminator, so the string is cut to that length before
        // use.
        target.resize((size_t)n);
        // symlink does not replace an existing name, so the old file or link goes first.
        if (dst_exists)
            unlink(to.c_str());
        if (symlink(target.c_str(), to.c_str()) != 0)
            return (int)win32_error_from_errno(errno) | ERRORONDEST;
        return 0;
    }
    if (!S_ISREG(st.st_mode))
        return (int)ERROR_NOT_SUPPORTED; // devices, pipes and sockets are not copied
    // copy_regular leaves one errno for both sides, so this code names neither source nor
    // destination.
    if (!copy_regular(from, to, st))
        return (int)win32_error_from_errno(errno);
    return 0;
}

// True for paths strictly below dir. The slash test keeps neighbours apart: "/a/bc" starts with
// "/a/b" but has "c" where the slash must be. The root is let through by itself, as its slash is
// already part of the prefix.
bool is_inside(const std::string &path, const std::string &dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           (dir == "/" || path[dir.size()] == '/');
}

// Resolves links and ".." so that copy_one can compare two spellings of one place. A destination
// often does not exist yet, hence the step through its parent; when that is missing too, the path
// comes back as given.
std::string real_or_self(const std::string &p) {
    char *r = realpath(p.c_str(), nullptr);
    if (!r) {
        // Not there yet: its parent's real path and its name.
        char *parent = realpath(parent_of(p).c_str(), nullptr);
        if (!parent)
            return p;
        std::string out = std::string(parent) + "/" + base_of(p);
        std::free(parent);
        return out;
    }
    std::string out(r);
    std::free(r);
    return out;
}

// Goes up to the nearest existing folder, then creates downwards on the way back: for "/a/b/c"
// with "/a" present it makes "/a/b", then "/a/b/c". An existing entry that is no folder stops it.
// stat follows links, so a link to a folder will do.
int make_directories(const std::string &dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : DE_FLDDESTISFILE;
    const std::string parent = parent_of(dir);
    // "/" and "." are their own parents; the test ends the recursion there.
    if (parent != dir)
        if (int r = make_directories(parent))
            return r;
    // EEXIST is accepted because another process may have made the folder since the stat above.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        return (int)win32_error_from_errno(errno) | ERRORONDEST;
    return 0;
}

int copy_one(const std::string &item, const std::string &target) {
    // Both tests below must come before copy_tree: copying a file onto itself would truncate it on
    // open, and a folder copied beneath itself would keep finding its own copy.
    const std::string real_item = real_or_self(item), real_target = real_or_self(target);
    if (real_item == real_target)
        return DE_SAMEFILE;
    struct stat st;
    if (stat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && is_inside(real_target, real_item))
        return DE_DESTSUBTREE;
    return copy_tree(item, target);
}

// Works through the sources in order and stops at the first error, leaving earlier copies in
// place. An empty first destination is refused before anything is touched.
int shell_copy(const std::vector<std::string> &sources, const std::vector<std::string> &dests,
               FILEOP_FLAGS flags) {
    if (dests.empty() || dests[0].empty())
        return DE_INVALIDFILES;
    // Pairs are used when the flag is set and the counts agree, so that dests[i] exists for every
    // source; otherwise all sources go to dests[0].
    const bool pairwise = (flags & FOF_MULTIDESTFILES) && dests.size() == sources.size();
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string &dest = pairwise ? dests[i] : dests[0];
        std::vector<std::string> items;
        bool wildcard = false;
        if (int r = expand(sources[i], items, wildcard))
            return r;
        struct stat st;
        const bool dest_is_dir = stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        // Decides whether dest is a folder to copy into or the new name itself. "/a/x" copied to
        // "/b" becomes "/b/x" if "/b" is a folder, else "/b". With several sources for one
        // destination, or a wildcard, dest is a folder even if it must first be made.
        const bool into = dest_is_dir || wildcard || (!pairwise && sources.size() > 1);
        if (into) {
            if (int r = make_directories(dest))
                return r;
            for (const auto &item : items)
                if (int r = copy_one(item, dest + "/" + base_of(item)))
                    return r;
        } else {
            if (int r = make_directories(parent_of(dest)))
                return r;
            // Without a wildcard, expand succeeds with exactly one path, so items[0] exists here.
            if (int r = copy_one(items[0], dest))
                return r;
        }
    }
    return 0;
}

// A wildcard that matches nothing deletes nothing and counts as success, while a plain name that
// is missing gives ERROR_FILE_NOT_FOUND.
int shell_delete(const std::vector<std::string> &sources) {
    for (const auto &source : sources) {
        std::vector<std::string> items;
        bool wildcard = false;
        if (int r = expand(source, items, wildcard))
            return r;
        for (const auto &item : items)
            if (int r = remove_tree(item))
                return r;
    }
    return 0;
}

// ---- temporary streams ----------------------------------------------------------------

std::mutex temp_mutex;
// The open streams made by temp_stream, guarded by temp_mutex as is the map below. temp_stream
// adds to both, temp_close takes out, and _rmtmp empties this set.
std::set<FILE *> temp_streams;
std::map<FILE *, int> temp_descriptors; // the file under each of temp_streams

// The stream keeps its own position and reads and writes at it (pread, pwrite), so that a
// seek is no system call; reads are served from one aligned block of the file held here.
// The checks of carved and guessed files seek to a few bytes here and there, and the C
// library drops its buffer on every seek: without the block each of those reads would
// cost a seek and a read of the library's buffer.
const size_t TEMP_BLOCK = 256u << 10;

// The stream's own buffer, aligned to a cache line: the C library gives the stream one
// from malloc, 16-byte aligned, and on some processors its copies into a buffer that is
// not aligned to 64 bytes run several times slower (every refill after a seek copies a
// whole buffer).
const size_t TEMP_STREAM_BUFFER = 8192;

// The state behind one temporary stream, handed by the C library to temp_read, temp_write,
// temp_seek and temp_close. It owns fd. The buffer lies in here because setvbuf needs it to live
// as long as the stream; temp_close frees the whole.
struct TempCookie {
    int fd;
    FILE *stream = nullptr;
    alignas(64) char buffer[TEMP_STREAM_BUFFER];
    off64_t pos = 0;
    std::vector<char> block;
    off64_t block_at = -1; // the file offset of block's first byte (-1: none held)
    size_t block_length = 0;
};

ssize_t temp_pread(int fd, char *buf, size_t size, off64_t at) {
    for (;;) {
        const ssize_t got = pread(fd, buf, size, (off_t)at);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

ssize_t temp_read(void *c, char *buf, size_t size) {
    auto *cookie = static_cast<TempCookie *>(c);
    // A request of a block or more goes straight into the caller's memory; passing through the
    // block would add a copy. The held block is left as it is.
    if (size >= TEMP_BLOCK) {
        const ssize_t got = temp_pread(cookie->fd, buf, size, cookie->pos);
        if (got > 0)
            cookie->pos += got;
        return got;
    }
    const off64_t pos = cookie->pos;
    // The block serves pos if it lies within the bytes really read, block_length, which is short
    // at the end of the file.
    if (cookie->block_at < 0 || pos < cookie->block_at ||
        pos >= cookie->block_at + (off64_t)cookie->block_length) {
        cookie->block.resize(TEMP_BLOCK);
        // Marked as not held before the read, so a failed read cannot leave new or partial bytes
        // under the old offset.
        cookie->block_at = -1;
        // Rounds down to a block boundary: pos 300000 gives 300000 - 37856 = 262144, and the bytes
        // are then copied from 37856 within the block.
        const off64_t at = pos - pos % (off64_t)TEMP_BLOCK;
        const ssize_t got = temp_pread(cookie->fd, cookie->block.data(), TEMP_BLOCK, at);
        if (got < 0)
            return -1;
        cookie->block_at = at;
        cookie->block_length = (size_t)got;
        // At or past the end of the file; 0 tells the C library so.
        if (pos >= at + got)
            return 0;
    }
    // A request that crosses the block's end gets what is left, for example 224288 bytes at pos
    // 300000 in a full block. The C library asks again for the rest, and that call loads the next
    // block.
    const size_t held = (size_t)(cookie->block_at + (off64_t)cookie->block_length - pos);
    const size_t n = size < held ? size : held;
    memcpy(buf, cookie->block.data() + (pos - cookie->block_at), n);
    cookie->pos += (off64_t)n;
    return (ssize_t)n;
}

ssize_t temp_write(void *c, const char *buf, size_t size) {
    auto *cookie = static_cast<TempCookie *>(c);
    // Drops the block when the write touches its range. The full TEMP_BLOCK is compared, not
    // block_length: if a block at 0 holds 100 bytes and the file grows by a write at 200, the
    // short block no longer tells where the file ends.
    if (cookie->block_at >= 0 && cookie->pos < cookie->block_at + (off64_t)TEMP_BLOCK &&
        cookie->pos + (off64_t)size > cookie->block_at)
        cookie->block_at = -1;
    size_t done = 0;
    while (done < size) {
        ssize_t w = pwrite(cookie->fd, buf + done, size - done, (off_t)(cookie->pos + (off64_t)done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += (size_t)w;
    }
    cookie->pos += (off64_t)done;
    return done ? (ssize_t)done : (size ? -1 : 0);
}

// Moves the stream's own position; the descriptor's offset is not used. The new position goes back
// through *offset, as fopencookie requires.
int temp_seek(void *c, off64_t *offset, int whence) {
    auto *cookie = static_cast<TempCookie *>(c);
    off64_t base = 0;
    if (whence == SEEK_CUR) {
        base = cookie->pos;
    } else if (whence == SEEK_END) {
        struct stat st;
        if (fstat(cookie->fd, &st) != 0)
            return -1;
        base = (off64_t)st.st_size;
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    // Refuses a result before the start of the file: with base 100, an offset of -100 is accepted
    // and -101 is not. A position past the end is allowed; reads there give 0 bytes.
    if (*offset < -base) {
        errno = EINVAL;
        return -1;
    }
    cookie->pos = base + *offset;
    *offset = cookie->pos;
    return 0;
}

// Called by the C library from fclose. The entries go before the descriptor is closed and the
// stream freed, since a later stream may get the same address and number. It takes temp_mutex, so
// nobody may call fclose on such a stream while holding it.
int temp_close(void *c) {
    auto *cookie = static_cast<TempCookie *>(c);
    {
        std::lock_guard<std::mutex> lock(temp_mutex);
        temp_streams.erase(cookie->stream);
        temp_descriptors.erase(cookie->stream);
    }
    int r = close(cookie->fd);
    delete cookie;
    return r;
}

} // namespace

// ---- Windows file functions -------------------------------------------------------------

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    const std::string path = local_path(lpFileName);
    if (path.empty()) {
        fail(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fail_errno(&path);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    // One write bit for owner, group or others is enough for a normal file: 0644 is normal, 0444
    // is read-only. The bits are read as they stand, without asking whether this process may
    // write. Folders have returned above.
    return (st.st_mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    (void)lpSecurityAttributes;
    const std::string path = without_trailing_slashes(local_path(lpPathName));
    if (path.empty()) {
        fail(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The parent must exist; unlike make_directories, this makes one level.
    if (mkdir(path.c_str(), 0777) != 0) {
        fail_errno(&path);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    const std::string path = local_path(lpFileName);
    struct stat st;
    // lstat looks at the entry itself, so a link is removed even when it names a folder or nothing
    // at all.
    if (path.empty() || lstat(path.c_str(), &st) != 0) {
        path.empty() ? fail(ERROR_PATH_NOT_FOUND) : fail_errno(&path);
        return FALSE;
    }
    if (S_ISDIR(st.st_mode)) {
        fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
        fail_errno(&path);
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    const std::string from = without_trailing_slashes(local_path(lpExistingFileName));
    const std::string to = without_trailing_slashes(local_path(lpNewFileName));
    if (from.empty() || to.empty()) {
        fail(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (rename_noreplace(from, to) == 0)
        return TRUE;
    // Other failures than a different file system end here. ENOENT is reported against the old
    // name, the rest against the new one.
    if (errno != EXDEV) {
        errno == ENOENT ? fail_errno(&from) : fail_errno(&to);
        return FALSE;
    }
    // Another file system: a file is copied and then removed; a directory is refused.
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) {
        fail_errno(&from);
        return FALSE;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(ERROR_NOT_SAME_DEVICE);
        return FALSE;
    }
    struct stat dst;
    // copy_regular opens with O_TRUNC and would overwrite an existing file, so the rule of never
    // replacing has to be kept by this test.
    if (lstat(to.c_str(), &dst) == 0) {
        fail(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (!copy_regular(from, to, st)) {
        // Removes the partial copy; errno is kept because unlink may change it before fail_errno
        // reads it.
        const int e = errno;
        unlink(to.c_str());
        errno = e;
        fail_errno(&to);
        return FALSE;
    }
    // The source goes after the copy is complete, so a failure before this point leaves it in
    // place.
    if (unlink(from.c_str()) != 0) {
        fail_errno(&from);
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    char *cwd = getcwd(nullptr, 0);
    if (!cwd) {
        fail_errno();
        return 0;
    }
    const std::string text = ansi_text(cwd);
    std::free(cwd);
    const DWORD length = (DWORD)text.size();
    // Two meanings share the return value: on success the length without terminator, otherwise the
    // size to provide. For "/tmp" a buffer of 4 gets 5 back and nothing is written; a buffer of 5
    // is filled and gets 4.
    if (!lpBuffer || nBufferLength <= length)
        return length + 1; // the size needed, terminator included
    std::memcpy(lpBuffer, text.c_str(), length + 1);
    return length;
}

// Gives its result as the return value, 0 for success. The whole source list is checked before the
// first file is touched, so one empty name refuses the entire operation. Copy and delete are
// carried out; other functions give ERROR_NOT_SUPPORTED.
int SHFileOperationA(LPSHFILEOPSTRUCTA lpFileOp) {
    if (!lpFileOp)
        return (int)ERROR_INVALID_PARAMETER;
    lpFileOp->fAnyOperationsAborted = FALSE;
    const std::vector<std::string> sources = path_list(lpFileOp->pFrom);
    if (sources.empty())
        return DE_INVALIDFILES;
    for (const auto &s : sources)
        if (s.empty())
            return DE_INVALIDFILES;
    switch (lpFileOp->wFunc) {
    case FO_COPY: return shell_copy(sources, path_list(lpFileOp->pTo), lpFileOp->fFlags);
    case FO_DELETE: return shell_delete(sources);
    default: return (int)ERROR_NOT_SUPPORTED;
    }
}

// ---- run-time library -------------------------------------------------------------------

int _open(const char *filename, int oflag, ...) {
    mode_t mode = 0;
    // open needs a mode when it creates a file, so a caller passing O_CREAT must pass the third
    // argument too; va_arg would otherwise read something that was never given.
    if (oflag & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, oflag);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    const std::string path = local_path(filename);
    return open(path.c_str(), oflag, mode);
}

int _mkdir(const char *dirname) {
    return mkdir(without_trailing_slashes(local_path(dirname)).c_str(), 0777);
}

int _unlink(const char *filename) { return unlink(local_path(filename).c_str()); }

// Tries again when a signal interrupts before a byte is read. It may still return fewer bytes than
// asked. Linux moves at most 0x7ffff000 bytes in one call, so the count fits an int.
int _read(int fd, void *buffer, unsigned int count) {
    ssize_t n;
    do {
        n = read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return (int)n;
}

// Like _read, one successful call is all that is made: a short count goes back to the caller, who
// must send the rest.
int _write(int fd, const void *buffer, unsigned int count) {
    ssize_t n;
    do {
        n = write(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return (int)n;
}

int64_t _lseeki64(int fd, int64_t offset, int origin) {
    return (int64_t)lseek(fd, (off_t)offset, origin);
}

// Fills st_mode and st_size alone. The mode carries the file type without permission bits.
int _fstati64(int fd, struct _stati64 *buffer) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    buffer->st_mode = S_ISREG(st.st_mode) ? _S_IFREG : (uint32_t)(st.st_mode & S_IFMT);
    buffer->st_size = (int64_t)st.st_size;
    return 0;
}

int _commit(int fd) { return fsync(fd); }

int _close(int fd) { return close(fd); }

int _rmtmp(void) {
    // The set is swapped out under the lock and the streams closed after it is released, because
    // fclose ends in temp_close, which takes the same mutex; holding it here would deadlock. The
    // local copy also keeps the loop clear of temp_close's erase, and still has the count to
    // return.
    std::set<FILE *> streams;
    {
        std::lock_guard<std::mutex> lock(temp_mutex);
        streams.swap(temp_streams);
    }
    for (FILE *f : streams)
        std::fclose(f);
    return (int)streams.size();
}

int _utime(const char *filename, const struct _utimbuf *times) {
    const std::string path = local_path(filename);
    // Null times stand for the current time, which utimensat takes as a null pointer as well.
    if (!times)
        return utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    struct timespec ts[2] = {{times->actime, 0}, {times->modtime, 0}};
    return utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

int _utime(const char *filename, const struct utimbuf *times) {
    // The cast picks the overload above; a bare nullptr would fit both and not compile.
    if (!times)
        return _utime(filename, static_cast<const struct _utimbuf *>(nullptr));
    struct _utimbuf t = {times->actime, times->modtime};
    return _utime(filename, &t);
}

FILE *vtmv_fopen(const char *filename, const char *mode) {
    return std::fopen(local_path(filename).c_str(), mode);
}

// Opens a file for writing that its owner alone can reach. Modes starting with "w" or "a" are
// taken, with "+" adding reading; others, a null mode included, give EINVAL. The 0600 applies to a
// new file; an existing one has its group and other bits removed below.
FILE *vtmv_fopen_private(const char *filename, const char *mode) {
    const std::string m = mode != nullptr ? mode : "";
    int flags = O_CLOEXEC | O_CREAT;
    const bool update = m.find('+') != std::string::npos;
    if (!m.empty() && m[0] == 'w')
        flags |= O_TRUNC;
    else if (!m.empty() && m[0] == 'a')
        flags |= O_APPEND;
    else {
        errno = EINVAL;
        return nullptr;
    }
    flags |= update ? O_RDWR : O_WRONLY;
    const int fd = open(local_path(filename).c_str(), flags, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // Regular files and character devices such as /dev/null are accepted. A regular file open to
    // others is narrowed: 0644 & 077 is 044, so it is set to 0644 & 07700 = 0600. If that fails,
    // no stream is given out.
    if (fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) ||
        (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && fchmod(fd, st.st_mode & 07700) != 0)) {
        const int e = errno != 0 ? errno : EINVAL;
        close(fd);
        errno = e;
        return nullptr;
    }
    FILE *f = fdopen(fd, mode);
    // On success the stream owns fd and fclose closes it; on failure it is still ours to close.
    if (f == nullptr) {
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

int vtmv_rename(const char *oldname, const char *newname) {
    return rename_noreplace(local_path(oldname), local_path(newname));
}

namespace {

// A stream of the temporary kind over fd, which it owns from then on.
FILE *temp_stream(const int fd, const char *mode) {
    auto *cookie = new TempCookie;
    cookie->fd = fd;
    cookie_io_functions_t io = {temp_read, temp_write, temp_seek, temp_close};
    FILE *f = fopencookie(cookie, mode, io);
    if (!f) {
        // No stream exists to call temp_close, so the descriptor and cookie are released here.
        // Callers must not close fd after a failure.
        const int e = errno;
        close(fd);
        delete cookie;
        errno = e;
        return nullptr;
    }
    // temp_close finds the entries by this pointer, so it must be set before the stream can be
    // closed.
    cookie->stream = f;
    // setvbuf has to come before the first read or write on the stream.
    setvbuf(f, cookie->buffer, _IOFBF, sizeof(cookie->buffer));
    std::lock_guard<std::mutex> lock(temp_mutex);
    temp_streams.insert(f);
    temp_descriptors[f] = fd;
    return f;
}

} // namespace

FILE *vtmv_tmpfile(void) {
    const char *env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const std::string dir = env && *env ? env : "/tmp";
    // O_TMPFILE makes a file without a name, which vanishes when its last descriptor closes;
    // O_EXCL keeps it from being given a name later.
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // When the nameless open fails, a named file is made and its name removed at once. The
        // open descriptor keeps the file alive. mkostemp writes the real name over the six X's, so
        // the string must be writable.
        std::string name = dir + "/vtmvXXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        unlink(name.c_str());
    }
    return temp_stream(fd, "w+");
}

FILE *vtmv_stream_of(const int fd) {
    // A duplicate, so closing the stream leaves the caller's descriptor open. Both share one file
    // offset, but the stream reads with pread from position 0 on, so the caller's offset neither
    // matters nor moves.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return own < 0 ? nullptr : temp_stream(own, "r");
}

// The number still belongs to the stream: the caller must not close it, and it is valid until
// fclose. A stream not made by temp_stream gives -1.
int vtmv_tmpfile_descriptor(FILE *stream) {
    std::lock_guard<std::mutex> lock(temp_mutex);
    const auto found = temp_descriptors.find(stream);
    return found != temp_descriptors.end() ? found->second : -1;
}

// ---- writes beneath a target folder -------------------------------------------------------


namespace {

// openat2 where the kernel has it (known after the first call), else -1 with ENOSYS.
int openat2_call(const int at, const char *name, const int flags, const mode_t mode) {
#ifdef SYS_openat2
    // Shared by all threads. Relaxed order is enough, as no other data hangs on the flag: a thread
    // that sees the old value makes one more refused call.
    static std::atomic<bool> missing{false};
    if (!missing.load(std::memory_order_relaxed)) {
        struct open_how how;
        std::memset(&how, 0, sizeof(how));
        how.flags = (uint64_t)flags;
        // openat2 rejects a non-zero mode when nothing is to be created, where openat ignores it.
        // The 0600 that vtmv_file_beneath passes for every open is therefore dropped here for a
        // plain one.
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? (uint64_t)mode : 0;
        // The kernel itself refuses a path that leaves the folder or passes through a link.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = syscall(SYS_openat2, at, name, &how, sizeof(how));
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return (int)fd;
        // EPERM: a seccomp filter that refuses the call; use the other way from then on.
        missing.store(true, std::memory_order_relaxed);
    }
#else
    (void)at;
    (void)name;
    (void)flags;
    (void)mode;
#endif
    errno = ENOSYS;
    return -1;
}

// True when name is one component: no separator, not "." or "..", not empty.
bool one_component(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// name in the folder at, never through a link: ELOOP when name is one. O_NOFOLLOW stops a
// link as the last component; a single component has no other.
int open_component(const int at, const std::string &name, int flags, const mode_t mode) {
    // This check is what lets plain openat stand in below: with a single component, O_NOFOLLOW
    // covers the whole path.
    if (!one_component(name)) {
        errno = EINVAL;
        return -1;
    }
    flags |= O_NOFOLLOW | O_CLOEXEC;
    int fd = openat2_call(at, name.c_str(), flags, mode);
    if (fd < 0 && errno == ENOSYS)
        fd = openat(at, name.c_str(), flags, mode);
    if (fd >= 0)
        return fd;
    // fstatat below may change errno, so the first error is kept and given back unless the name
    // proves to be a link.
    const int error = errno;
    // A link there answers ELOOP, or EEXIST to an exclusive create, or ENOTDIR to a
    // folder's open (the kernel's choice): each is told as the link it is.
    struct stat st;
    if (error != ENOENT && fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    errno = error;
    return -1;
}

// Gives a made file or folder to the target folder's owner; the owner itself, or a service
// that may not give files away, keeps them.
void give_to_owner(const int fd, const int target) {
    struct stat owner;
    if (fstat(target, &owner) != 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_uid != owner.st_uid || st.st_gid != owner.st_gid))
        (void)fchown(fd, owner.st_uid, owner.st_gid);
}

// The components of a relative local path; false when one is "." or "..".
bool relative_components(const char *relative, std::vector<std::string> &parts) {
    const std::string path = local_path(relative != nullptr ? relative : "");
    size_t at = 0;
    // The bound includes path.size(), where the last part comes out empty and is skipped. Empty
    // parts are dropped throughout, so "/a//b/" gives "a" and "b": a leading slash does not lead
    // to the root, the path still starts at the target.
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(at, slash - at);
        if (part == "." || part == "..")
            return false;
        if (!part.empty())
            parts.push_back(part);
        at = slash + 1;
    }
    return true;
}

// The folder holding the last component of relative, walked from target; its descriptor,
// or -1 (errno). The last component goes to *last.
int walk_to_parent(const char *target, const char *relative, std::string &last) {
    std::vector<std::string> parts;
    if (!relative_components(relative, parts) || parts.empty()) {
        errno = EINVAL;
        return -1;
    }
    int dir = vtmv_target_open(target);
    // Opens all but the last part, one folder at a time: for "a/b/c" it opens "a", then "b" within
    // it, and leaves "c" to the caller. Each step holds just the newest descriptor. A failed open
    // makes dir -1, which ends the loop with its errno intact.
    for (size_t i = 0; dir >= 0 && i + 1 < parts.size(); i++) {
        const int next = open_component(dir, parts[i], O_RDONLY | O_DIRECTORY, 0);
        const int error = errno;
        close(dir);
        errno = error;
        dir = next;
    }
    last = parts.back();
    return dir;
}

} // namespace

// The target's own path may pass through links; the ban on links starts with the components below
// it. The caller closes the descriptor.
int vtmv_target_open(const char *target) {
    const std::string path = local_path(target != nullptr ? target : "");
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens, and with make first creates, one folder inside the folder at. target serves to look up
// the owner for a new folder. The descriptor returned is the caller's to close, and at stays open.
int vtmv_folder_beneath(const int target, const int at, const char *name, const BOOL make,
                        BOOL *made) {
    if (made != nullptr)
        *made = FALSE;
    const std::string component = local_path(name != nullptr ? name : "");
    if (!one_component(component)) {
        errno = EINVAL;
        return -1;
    }
    bool created = false;
    if (make) {
        // EEXIST is no failure: the folder is then opened as it stands and keeps its owner and
        // mode, and *made stays FALSE. If the existing name is a link or a file, the open below
        // refuses it.
        if (mkdirat(at, component.c_str(), 0700) == 0)
            created = true;
        else if (errno != EEXIST)
            return -1;
    }
    const int fd = open_component(at, component, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0)
        return -1;
    if (created) {
        give_to_owner(fd, target);
        // Sets the full 0700 whatever the umask took away at mkdirat.
        fchmod(fd, 0700);
        if (made != nullptr)
            *made = TRUE;
    }
    return fd;
}

int vtmv_file_beneath(const int target, const int at, const char *name, const int flags) {
    const std::string component = local_path(name != nullptr ? name : "");
    const int fd = open_component(at, component, flags, 0600);
    // O_CREAT with O_EXCL succeeds just when this call made the file. Without O_EXCL the file may
    // have been there before, and its owner must not change.
    if (fd >= 0 && (flags & O_CREAT) && (flags & O_EXCL))
        give_to_owner(fd, target);
    return fd;
}

int vtmv_open_beneath(const char *target, const char *relative, const int flags) {
    std::string last;
    const int dir = walk_to_parent(target, relative, last);
    if (dir < 0)
        return -1;
    // The creating flags are masked out, so this opens existing files and a missing one gives
    // ENOENT.
    const int fd = open_component(dir, last, flags & ~(O_CREAT | O_EXCL), 0);
    const int error = errno;
    close(dir);
    errno = error;
    return fd;
}

int vtmv_unlink_beneath(const char *target, const char *relative) {
    std::string last;
    const int dir = walk_to_parent(target, relative, last);
    if (dir < 0)
        return -1;
    // With flags 0 a link is removed as a link and a folder is refused.
    const int r = unlinkat(dir, last.c_str(), 0);
    const int error = errno;
    close(dir);
    errno = error;
    return r;
}

int vtmv_utime_beneath(const char *target, const char *relative, const struct _utimbuf *times) {
    std::string last;
    const int dir = walk_to_parent(target, relative, last);
    if (dir < 0)
        return -1;
    // UTIME_NOW in the nanoseconds field asks for the current time, which is what null times mean
    // here.
    struct timespec ts[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    if (times != nullptr) {
        ts[0] = {times->actime, 0};
        ts[1] = {times->modtime, 0};
    }
    // The last component itself when it is a link (its own times), never what it names.
    const int r = utimensat(dir, last.c_str(), ts, AT_SYMLINK_NOFOLLOW);
    const int error = errno;
    close(dir);
    errno = error;
    return r;
}

FILE *_fdopen(const int fd, const char *mode) { return fdopen(fd, mode); }

// Collects short reads until length bytes are in, without moving the descriptor's position. A
// smaller result means end of file or an error, which the count does not tell apart: 64 bytes
// asked at offset 80 of a 100-byte file give 20.
size_t vtmv_pread_all(int fd, void *buffer, size_t length, uint64_t offset) {
    unsigned char *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, out + done, length - done, (off_t)(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += (size_t)got;
    }
    return done;
}

/* faulty_fuse: shows one image file, read-only, under a mount point, and fails the reads that
 * touch chosen byte stretches with EIO, as a disk with unreadable sectors does.
 *
 *   cc -O2 -o faulty_fuse faulty_fuse.c $(pkg-config --cflags --libs fuse3)
 *   faulty_fuse IMAGE MOUNTPOINT START:LENGTH[,START:LENGTH...] [fuse options, e.g. -f]
 *
 * MOUNTPOINT/<name of IMAGE> then reads as IMAGE, except that a read starting inside a bad
 * stretch fails with EIO and a read running into one returns only the bytes before it (the
 * next read, starting at the stretch, fails). Numbers are decimal or 0x-hex bytes. Reads
 * bypass the page cache (direct_io), so every read the program makes reaches this code and a
 * failed one is never served later from the cache. Writes are refused (EROFS). Each failed
 * read is counted on standard error as "EIO at OFFSET+LENGTH". tests/tools/faulty_fuse.py
 * builds and mounts it for the tests. Unmount with fusermount3 -u MOUNTPOINT. */
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct stretch {
    uint64_t start;
    uint64_t end; /* one past the last bad byte */
};

static int image_fd = -1;
static char image_name[256];
static struct stretch *stretches;
static size_t stretch_count;

static int parse_number(const char *text, char **rest, uint64_t *value)
{
    errno = 0;
    unsigned long long v = strtoull(text, rest, 0);
    if (errno != 0 || *rest == text)
        return -1;
    *value = v;
    return 0;
}

static int parse_stretches(const char *text)
{
    const char *p = text;
    while (*p) {
        char *rest;
        uint64_t start, length;
        if (parse_number(p, &rest, &start) != 0 || *rest != ':')
            return -1;
        if (parse_number(rest + 1, &rest, &length) != 0 || length == 0 || start + length < start)
            return -1;
        struct stretch *grown = realloc(stretches, (stretch_count + 1) * sizeof *stretches);
        if (!grown)
            return -1;
        stretches = grown;
        stretches[stretch_count].start = start;
        stretches[stretch_count].end = start + length;
        stretch_count++;
        if (*rest == ',')
            rest++;
        else if (*rest != '\0')
            return -1;
        p = rest;
    }
    return stretch_count ? 0 : -1;
}

static int is_image(const char *path)
{
    return path[0] == '/' && strcmp(path + 1, image_name) == 0;
}

static int ff_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (!is_image(path))
        return -ENOENT;
    struct stat real;
    if (fstat(image_fd, &real) != 0)
        return -errno;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = real.st_size;
    st->st_mtim = real.st_mtim;
    return 0;
}

static int ff_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, image_name, NULL, 0, 0);
    return 0;
}

static int ff_open(const char *path, struct fuse_file_info *fi)
{
    if (!is_image(path))
        return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

static int ff_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    (void)path;
    (void)fi;
    uint64_t from = (uint64_t)offset;
    uint64_t to = from + size;
    for (size_t i = 0; i < stretch_count; i++) {
        if (from >= stretches[i].start && from < stretches[i].end) {
            fprintf(stderr, "EIO at %" PRIu64 "+%zu\n", from, size);
            return -EIO;
        }
        if (from < stretches[i].start && to > stretches[i].start)
            to = stretches[i].start;
    }
    size_t done = 0;
    while (from + done < to) {
        ssize_t n = pread(image_fd, buf + done, (size_t)(to - from - done), (off_t)(from + done));
        if (n < 0)
            return -errno;
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return (int)done;
}

static const struct fuse_operations ops = {
    .getattr = ff_getattr,
    .readdir = ff_readdir,
    .open = ff_open,
    .read = ff_read,
};

int main(int argc, char *argv[])
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s IMAGE MOUNTPOINT START:LENGTH[,START:LENGTH...] [fuse options]\n", argv[0]);
        return 2;
    }
    const char *image = argv[1];
    image_fd = open(image, O_RDONLY);
    if (image_fd < 0) {
        fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], image, strerror(errno));
        return 1;
    }
    const char *slash = strrchr(image, '/');
    const char *name = slash ? slash + 1 : image;
    if (strlen(name) == 0 || strlen(name) >= sizeof image_name) {
        fprintf(stderr, "%s: bad image name %s\n", argv[0], image);
        return 2;
    }
    strcpy(image_name, name);
    if (parse_stretches(argv[3]) != 0) {
        fprintf(stderr, "%s: bad stretch list '%s' (START:LENGTH[,START:LENGTH...])\n", argv[0], argv[3]);
        return 2;
    }
    /* fuse_main sees: program, fuse options, mount point. */
    int fargc = 0;
    char **fargv = calloc((size_t)argc, sizeof *fargv);
    if (!fargv)
        return 1;
    fargv[fargc++] = argv[0];
    for (int i = 4; i < argc; i++)
        fargv[fargc++] = argv[i];
    fargv[fargc++] = argv[2];
    int rc = fuse_main(fargc, fargv, &ops, NULL);
    free(fargv);
    free(stretches);
    close(image_fd);
    return rc;
}

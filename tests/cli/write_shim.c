/* SPDX-License-Identifier: MIT */
/* Preloaded into brevak-pcm to make write(2) on regular files misbehave
 * the way a real disk can:
 *   BREVAK_SHIM_LIMIT=N  the file system is full after N bytes in all: the
 *                        write that reaches the limit is cut short, every
 *                        later one fails with ENOSPC;
 *   BREVAK_SHIM_SHORT=N  no write takes more than N bytes at once;
 *   BREVAK_SHIM_NO_TMPFILE=1  open(2) with O_TMPFILE fails with EOPNOTSUPP,
 *                        as on a file system without unnamed files;
 *   BREVAK_SHIM_FSYNC_DIR_EIO=1  fsync(2) of a directory fails with EIO;
 *   BREVAK_SHIM_KILL_AT_RENAME=1  the process is killed (SIGKILL) as it
 *                        calls rename(3): the worst moment of a commit.
 * Writes to anything but a regular file (the terminal, pipes) pass. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef ssize_t (*write_fn)(int, const void *, size_t);

static write_fn real_write;
static long long limit = -1;
static long long used;
static size_t short_max;

static void setup(void) {
    void *sym = dlsym(RTLD_NEXT, "write");
    memcpy(&real_write, &sym, sizeof sym); /* ISO C has no cast from void * */
    const char *l = getenv("BREVAK_SHIM_LIMIT");
    const char *s = getenv("BREVAK_SHIM_SHORT");
    if (l != NULL) limit = atoll(l);
    if (s != NULL) short_max = (size_t)strtoul(s, NULL, 10);
}

ssize_t write(int fd, const void *buf, size_t n) {
    if (real_write == NULL) setup();
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return real_write(fd, buf, n);
    if (short_max > 0 && n > short_max) n = short_max;
    if (limit >= 0) {
        if (used >= limit) {
            errno = ENOSPC;
            return -1;
        }
        if ((long long)n > limit - used) n = (size_t)(limit - used);
    }
    ssize_t w = real_write(fd, buf, n);
    if (w > 0) used += w;
    return w;
}

typedef int (*open_fn)(const char *, int, ...);

static int open_via(const char *symbol, const char *path, int flags, va_list ap) {
    void *sym = dlsym(RTLD_NEXT, symbol);
    open_fn real_open;
    memcpy(&real_open, &sym, sizeof sym);
    const char *no_tmpfile = getenv("BREVAK_SHIM_NO_TMPFILE");
    if (no_tmpfile != NULL && *no_tmpfile == '1' && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
    return real_open(path, flags, mode);
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = open_via("open", path, flags, ap);
    va_end(ap);
    return fd;
}

int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = open_via("open64", path, flags, ap);
    va_end(ap);
    return fd;
}

typedef int (*fsync_fn)(int);

int fsync(int fd) {
    void *sym = dlsym(RTLD_NEXT, "fsync");
    fsync_fn real_fsync;
    memcpy(&real_fsync, &sym, sizeof sym);
    const char *eio = getenv("BREVAK_SHIM_FSYNC_DIR_EIO");
    struct stat st;
    if (eio != NULL && *eio == '1' && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return real_fsync(fd);
}

typedef int (*rename_fn)(const char *, const char *);

int rename(const char *from, const char *to) {
    const char *kill_at = getenv("BREVAK_SHIM_KILL_AT_RENAME");
    if (kill_at != NULL && *kill_at == '1') raise(SIGKILL);
    void *sym = dlsym(RTLD_NEXT, "rename");
    rename_fn real_rename;
    memcpy(&real_rename, &sym, sizeof sym);
    return real_rename(from, to);
}

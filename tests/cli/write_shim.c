/* SPDX-License-Identifier: MIT */
/* Preloaded into brevak-pcm to make write(2) on regular files misbehave
 * the way a real disk can:
 *   BREVAK_SHIM_LIMIT=N  the file system is full after N bytes in all: the
 *                        write that reaches the limit is cut short, every
 *                        later one fails with ENOSPC;
 *   BREVAK_SHIM_SHORT=N  no write takes more than N bytes at once.
 * Writes to anything but a regular file (the terminal, pipes) pass. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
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

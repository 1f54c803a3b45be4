/* Preloaded into the real program (LD_PRELOAD): reading a file whose path
 * contains FOLVANE_EIO_MARKER fails with EIO once the file position has
 * reached FOLVANE_EIO_AFTER bytes (0 when unset: the first read fails).
 * Both ways of reading a file are covered: read and its relatives fail,
 * and so does mapping such a file into memory. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static int marked(int fd)
{
    const char *marker = getenv("FOLVANE_EIO_MARKER");
    char link[64], target[4096];
    if (!marker || !*marker || fd < 0)
        return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return 0;
    target[n] = '\0';
    return strstr(target, marker) != NULL;
}

static off_t fail_from(void)
{
    const char *after = getenv("FOLVANE_EIO_AFTER");
    return after ? (off_t)strtoll(after, NULL, 10) : 0;
}

/* Shortens a read at `offset` of `count` bytes so that it stops where the
 * failures begin; returns 0 when it must fail now. */
static size_t allowed(off_t offset, size_t count)
{
    off_t limit = fail_from();
    if (offset >= limit)
        return 0;
    if ((off_t)count > limit - offset)
        count = (size_t)(limit - offset);
    return count;
}

ssize_t read(int fd, void *buffer, size_t count)
{
    static ssize_t (*real)(int, void *, size_t);
    if (!real)
        real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    if (count > 0 && marked(fd)) {
        off_t at = lseek(fd, 0, SEEK_CUR);
        count = allowed(at < 0 ? 0 : at, count);
        if (count == 0) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd, buffer, count);
}

static ssize_t pread_common(const char *name, int fd, void *buffer, size_t count, off_t offset)
{
    static ssize_t (*real)(int, void *, size_t, off_t);
    if (!real)
        real = (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, name);
    if (count > 0 && marked(fd)) {
        count = allowed(offset, count);
        if (count == 0) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd, buffer, count, offset);
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset)
{
    return pread_common("pread", fd, buffer, count, offset);
}

ssize_t pread64(int fd, void *buffer, size_t count, off_t offset)
{
    return pread_common("pread64", fd, buffer, count, offset);
}

ssize_t readv(int fd, const struct iovec *iov, int iovcnt)
{
    static ssize_t (*real)(int, const struct iovec *, int);
    if (!real)
        real = (ssize_t(*)(int, const struct iovec *, int))dlsym(RTLD_NEXT, "readv");
    if (marked(fd)) {
        off_t at = lseek(fd, 0, SEEK_CUR);
        if (allowed(at < 0 ? 0 : at, 1) == 0) {
            errno = EIO;
            return -1;
        }
        if (iovcnt > 1)
            iovcnt = 1;   /* one piece at a time, shortened by read */
        return read(fd, iov[0].iov_base, iov[0].iov_len);
    }
    return real(fd, iov, iovcnt);
}

static void *mmap_common(const char *name, void *address, size_t length, int protection,
                         int flags, int fd, off_t offset)
{
    static void *(*real)(void *, size_t, int, int, int, off_t);
    if (!real)
        real = (void *(*)(void *, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, name);
    if (!(flags & MAP_ANONYMOUS) && marked(fd)) {
        errno = EIO;
        return MAP_FAILED;
    }
    return real(address, length, protection, flags, fd, offset);
}

void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset)
{
    return mmap_common("mmap", address, length, protection, flags, fd, offset);
}

void *mmap64(void *address, size_t length, int protection, int flags, int fd, off_t offset)
{
    return mmap_common("mmap64", address, length, protection, flags, fd, offset);
}

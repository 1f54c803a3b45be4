/* Preloaded (LD_PRELOAD) into folvane or folvane-mpi by bench/mpi.sh: makes
 * this machine's file system behave as a network file system seen from one
 * client node, for benchmarks only.
 *
 * FOLVANE_BENCH_LATENCY_US: every open (file or directory) first waits this
 *   many microseconds, as a request's round trip to the file server; opens
 *   on different threads wait at the same time.
 * FOLVANE_BENCH_MIB_PER_SECOND: the reads of the whole process share this
 *   bandwidth (read, pread, pread64): each read waits for its turn on one
 *   link, as a client's network interface.
 *
 * Reads through io_uring are not seen: run with FOLVANE_IO_URING=0. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static void wait_until(double when)
{
    double left = when - now();
    if (left <= 0)
        return;
    struct timespec t = {(time_t)left, (long)((left - (time_t)left) * 1e9)};
    while (nanosleep(&t, &t) != 0) {
    }
}

static void before_open(void)
{
    const char *us = getenv("FOLVANE_BENCH_LATENCY_US");
    if (us)
        wait_until(now() + atof(us) / 1e6);
}

static void after_read(ssize_t bytes)
{
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    static double link_free;
    const char *rate = getenv("FOLVANE_BENCH_MIB_PER_SECOND");
    if (!rate || bytes <= 0)
        return;
    double seconds = bytes / (atof(rate) * 1048576.0);
    pthread_mutex_lock(&lock);
    double start = link_free > now() ? link_free : now();
    link_free = start + seconds;
    double done = link_free;
    pthread_mutex_unlock(&lock);
    wait_until(done);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static mode_t mode_of(int flags, va_list a)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(a, int) : 0;
}

int open(const char *path, int flags, ...)
{
    va_list a;
    va_start(a, flags);
    mode_t mode = mode_of(flags, a);
    va_end(a);
    before_open();
    return NEXT(open)(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list a;
    va_start(a, flags);
    mode_t mode = mode_of(flags, a);
    va_end(a);
    before_open();
    return NEXT(open64)(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    va_list a;
    va_start(a, flags);
    mode_t mode = mode_of(flags, a);
    va_end(a);
    before_open();
    return NEXT(openat)(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...)
{
    va_list a;
    va_start(a, flags);
    mode_t mode = mode_of(flags, a);
    va_end(a);
    before_open();
    return NEXT(openat64)(dir, path, flags, mode);
}

ssize_t read(int fd, void *buffer, size_t count)
{
    ssize_t n = NEXT(read)(fd, buffer, count);
    after_read(n);
    return n;
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset)
{
    ssize_t n = NEXT(pread)(fd, buffer, count, offset);
    after_read(n);
    return n;
}

ssize_t pread64(int fd, void *buffer, size_t count, off_t offset)
{
    ssize_t n = NEXT(pread64)(fd, buffer, count, offset);
    after_read(n);
    return n;
}

/* Preloaded into the real program (LD_PRELOAD): faults of the system, each
 * switched on by environment variables naming a marker, a piece of text
 * that the path of an affected file contains.
 *
 * FOLVANE_EIO_MARKER: reading such a file fails with EIO once the file
 *   position has reached FOLVANE_EIO_AFTER bytes (0 when unset: the first
 *   read fails). Both ways of reading a file are covered: read and its
 *   relatives fail, and so does mapping such a file into memory.
 * FOLVANE_BLOCK_MARKER: such a file behaves as one whose reads would wait
 *   for data that never comes: read, pread and readv fail with EAGAIN on a
 *   non-blocking descriptor, and on a blocking one they sleep for an hour.
 * FOLVANE_GATE_MARKER, FOLVANE_GATE_FILE: reads of such a file wait until
 *   the gate file exists (polling, for at most a minute), then go on.
 * FOLVANE_SWAP_MARKER, FOLVANE_SWAP_DIR, FOLVANE_SWAP_TARGET: the first
 *   open of such a path first renames the directory SWAP_DIR to SWAP_DIR
 *   ".old" and puts a symbolic link to SWAP_TARGET in its place, then
 *   opens the path as asked.
 * FOLVANE_TRUNCATE_MARKER: each open of such a file (not of a directory)
 *   first cuts the file to half its size.
 * FOLVANE_GROW_MARKER: each open of such a file first doubles its size
 *   (the new half reads as zeros).
 * FOLVANE_REPLACE_MARKER, FOLVANE_REPLACE_DIR: each open of such a file
 *   first renames the file of the same name in REPLACE_DIR, where there is
 *   one, over it (so once: the rename takes it away).
 * FOLVANE_KILL_MARKER: opening such a file kills the process (SIGKILL),
 *   as a machine lost in the middle of a run.
 * FOLVANE_FIFO_MARKER, FOLVANE_LINK_MARKER, FOLVANE_LINK_TARGET: the first
 *   open of such a file first puts in its place a FIFO, or a symbolic link
 *   to LINK_TARGET.
 *
 * FOLVANE_EMFILE_MARKER: the first open of each such path (file or
 *   directory, on any thread) fails with EMFILE, as when the process has
 *   run out of descriptors; later opens of it succeed.
 * FOLVANE_NO_THREADS: pthread_create fails with EAGAIN, as under a limit on
 *   processes of 1 (which root does not obey).
 * FOLVANE_THREADS_FILE: at the end, the number of threads the program
 *   created is written to this file.
 * FOLVANE_CPUS: the process may run on this many CPUs (its affinity), at
 *   most.
 * FOLVANE_SLOW_STAT_MARKER, FOLVANE_SLOW_STAT_MICROSECONDS, FOLVANE_SLOW_STAT_SLEEPS:
 *   examining such a path (stat and its relatives) takes that long first:
 *   on the CPU, as for a thread taken off its CPU now and then, or asleep
 *   (as waiting for a device) when SLOW_STAT_SLEEPS is set.
 * FOLVANE_INODE_MARKER: such paths are on a file system that does not keep
 *   inode numbers (as FUSE by default, when the kernel forgets an inode):
 *   examined by their path (stat, lstat, fstatat) they show another inode
 *   number than what is open (fstat), and the file system says it is FUSE
 *   (fstatfs, statfs), unless FOLVANE_INODE_FS_STABLE is set.
 * FOLVANE_DIRECTORY_LOG: each open of a directory (O_DIRECTORY), on any
 *   thread, appends its path, as the program gave it, and a newline to
 *   this file.
 * FOLVANE_OPEN_FILES_LIMIT: the limit on open files (RLIMIT_NOFILE) is set
 *   before the program starts, to this many as seen by a program that
 *   inherits only standard input, output and error (`ulimit -n` in a
 *   shell): descriptors inherited beyond those are added.
 *
 * Opening is intercepted in open, open64, openat and openat64; reading in
 * read, pread, pread64 and readv; mapping in mmap and mmap64. Reads through
 * io_uring are not seen: the tests of reading faults turn the program's
 * ring off (FOLVANE_IO_URING=0). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

/* Whether the open file `fd` has a path containing the marker that the
 * environment variable `variable` names. */
static int marked_by(const char *variable, int fd)
{
    const char *marker = getenv(variable);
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

static int marked(int fd)
{
    return marked_by("FOLVANE_EIO_MARKER", fd);
}

/* Whether `path` contains the marker that `variable` names. */
static int path_marked_by(const char *variable, const char *path)
{
    const char *marker = getenv(variable);
    return marker && *marker && path && strstr(path, marker) != NULL;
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

/* Before a read of `fd`: holds it at the gate, and tells whether it must
 * fail as a read that would wait (it has failed with EAGAIN then, or slept
 * first when the descriptor may block). */
static int would_block(int fd)
{
    if (marked_by("FOLVANE_GATE_MARKER", fd)) {
        const char *gate = getenv("FOLVANE_GATE_FILE");
        for (int waited = 0; gate && access(gate, F_OK) != 0 && waited < 6000; waited++)
            usleep(10000);
    }
    if (!marked_by("FOLVANE_BLOCK_MARKER", fd))
        return 0;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || !(flags & O_NONBLOCK))
        sleep(3600);   /* no data ever comes */
    errno = EAGAIN;
    return 1;
}

ssize_t read(int fd, void *buffer, size_t count)
{
    static ssize_t (*real)(int, void *, size_t);
    if (!real)
        real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    if (count > 0 && would_block(fd))
        return -1;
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
    if (count > 0 && would_block(fd))
        return -1;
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
    if (iovcnt > 0 && would_block(fd))
        return -1;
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

static int directory_log = -1;

static void open_directory_log(void)
{
    const char *name = getenv("FOLVANE_DIRECTORY_LOG");
    if (name && *name)
        directory_log = (int)syscall(SYS_openat, AT_FDCWD, name,
                                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

/* Appends `path` to the log of directories opened, where there is one: one
 * write a line, so that lines of several threads never mix. */
static void log_directory(const char *path, int flags)
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    if (!(flags & O_DIRECTORY))
        return;
    pthread_once(&once, open_directory_log);
    char line[8192];
    int n = snprintf(line, sizeof line, "%s\n", path);
    if (directory_log >= 0 && n > 0 && n < (int)sizeof line && write(directory_log, line, (size_t)n) != n) {
        /* a short log: the test then finds a directory missing */
    }
}

/* What happens before `path` is opened with `flags`. */
static void before_open(const char *path, int flags)
{
    log_directory(path, flags);
    if (!(flags & O_DIRECTORY) && path_marked_by("FOLVANE_KILL_MARKER", path))
        raise(SIGKILL);
    static int swapped;
    if (!swapped && path_marked_by("FOLVANE_SWAP_MARKER", path)) {
        const char *dir = getenv("FOLVANE_SWAP_DIR"), *target = getenv("FOLVANE_SWAP_TARGET");
        char old[4096];
        swapped = 1;
        if (dir && target && snprintf(old, sizeof old, "%s.old", dir) < (int)sizeof old &&
            rename(dir, old) == 0 && symlink(target, dir) != 0)
            rename(old, dir);
    }
    const char *replace_dir = getenv("FOLVANE_REPLACE_DIR");
    if (replace_dir && path_marked_by("FOLVANE_REPLACE_MARKER", path)) {
        const char *base = strrchr(path, '/');
        char from[4096];
        if (snprintf(from, sizeof from, "%s/%s", replace_dir, base ? base + 1 : path) <
                (int)sizeof from &&
            rename(from, path) != 0) {
            /* nothing left to put in its place */
        }
    }
    static int replaced_by_fifo, replaced_by_link;
    if (!replaced_by_fifo && path_marked_by("FOLVANE_FIFO_MARKER", path)) {
        replaced_by_fifo = 1;
        if (unlink(path) == 0 && mkfifo(path, 0644) != 0) {
            /* the file is gone: the test then finds it missing */
        }
    }
    const char *link_target = getenv("FOLVANE_LINK_TARGET");
    if (!replaced_by_link && link_target && path_marked_by("FOLVANE_LINK_MARKER", path)) {
        replaced_by_link = 1;
        if (unlink(path) == 0 && symlink(link_target, path) != 0) {
            /* as above */
        }
    }
    int halve = path_marked_by("FOLVANE_TRUNCATE_MARKER", path);
    if (!(flags & O_DIRECTORY) && (halve || path_marked_by("FOLVANE_GROW_MARKER", path))) {
        struct stat st;
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
            truncate(path, halve ? st.st_size / 2 : st.st_size * 2) != 0) {
            /* left as it was: the test then finds the file's own CRC */
        }
    }
}

/* Whether this open of `path` fails for want of descriptors: the first of
 * each marked path does. */
static int out_of_descriptors(const char *path)
{
    enum { KEPT = 4096 };
    static char *failed[KEPT];
    static int count;
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    if (!path_marked_by("FOLVANE_EMFILE_MARKER", path))
        return 0;
    int fails = 1;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < count && fails; i++)
        fails = strcmp(failed[i], path) != 0;
    if (fails && count < KEPT && (failed[count] = strdup(path)) != NULL)
        count++;
    pthread_mutex_unlock(&lock);
    if (fails)
        errno = EMFILE;
    return fails;
}

/* The mode argument is there only when the flags create a file. */
static mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int)
                                                                 : 0;
}

static int open_common(const char *name, const char *path, int flags, mode_t mode)
{
    static int (*real_open)(const char *, int, ...);
    static int (*real_open64)(const char *, int, ...);
    int (**real)(const char *, int, ...) = strcmp(name, "open") == 0 ? &real_open : &real_open64;
    if (!*real)
        *real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, name);
    before_open(path, flags);
    if (out_of_descriptors(path))
        return -1;
    return (*real)(path, flags, mode);
}

static int openat_common(const char *name, int dir, const char *path, int flags, mode_t mode)
{
    /* A name relative to a directory descriptor is made whole for
     * before_open, which works on paths. */
    char whole[8192], link[64];
    const char *full = path;
    if (dir != AT_FDCWD && path[0] != '/') {
        snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
        ssize_t n = readlink(link, whole, sizeof whole / 2);
        if (n > 0 && snprintf(whole + n, sizeof whole - (size_t)n, "/%s", path) <
                         (int)(sizeof whole - (size_t)n))
            full = whole;
    }
    static int (*real_openat)(int, const char *, int, ...);
    static int (*real_openat64)(int, const char *, int, ...);
    int (**real)(int, const char *, int, ...) =
        strcmp(name, "openat") == 0 ? &real_openat : &real_openat64;
    if (!*real)
        *real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, name);
    before_open(full, flags);
    if (out_of_descriptors(full))
        return -1;
    return (*real)(dir, path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_common("open", path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_common("open64", path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return openat_common("openat", dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return openat_common("openat64", dir, path, flags, mode);
}

/* Limits set before the program's main runs. */
__attribute__((constructor)) static void set_limits(void)
{
    const char *cpus = getenv("FOLVANE_CPUS");
    if (cpus && *cpus) {
        cpu_set_t set, allowed;
        CPU_ZERO(&set);
        long most = strtol(cpus, NULL, 10);
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&set) < most; cpu++)
                if (CPU_ISSET(cpu, &allowed))
                    CPU_SET(cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) {
                /* the test then sees the affinity's effect missing */
            }
        }
    }
    const char *files = getenv("FOLVANE_OPEN_FILES_LIMIT");
    if (files && *files) {
        struct rlimit limit;
        int inherited = 0;
        for (int fd = 3; fd < 1024; fd++)
            inherited += fcntl(fd, F_GETFD) >= 0;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = (rlim_t)strtoul(files, NULL, 10) + (rlim_t)inherited;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                /* the test then sees the limit's effect missing */
            }
        }
    }
}

static int threads_created;

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                   void *(*start)(void *), void *argument)
{
    static int (*real)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    const char *none = getenv("FOLVANE_NO_THREADS");
    if (none && *none)
        return EAGAIN;
    if (!real)
        real = (int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *))dlsym(
            RTLD_NEXT, "pthread_create");
    int made = real(thread, attributes, start, argument);
    if (made == 0)
        __atomic_add_fetch(&threads_created, 1, __ATOMIC_RELAXED);
    return made;
}

__attribute__((destructor)) static void tell_threads(void)
{
    const char *file = getenv("FOLVANE_THREADS_FILE");
    FILE *f = file && *file ? fopen(file, "w") : NULL;
    if (f) {
        fprintf(f, "%d\n", __atomic_load_n(&threads_created, __ATOMIC_RELAXED));
        fclose(f);
    }
}

/* Examining a marked path: first the time it takes. */
static void slow_stat(const char *path)
{
    if (!path_marked_by("FOLVANE_SLOW_STAT_MARKER", path))
        return;
    const char *text = getenv("FOLVANE_SLOW_STAT_MICROSECONDS");
    long wait = text ? strtol(text, NULL, 10) : 0;
    if (getenv("FOLVANE_SLOW_STAT_SLEEPS")) {
        usleep((useconds_t)wait);
        return;
    }
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do
        clock_gettime(CLOCK_MONOTONIC, &now);
    while ((now.tv_sec - start.tv_sec) * 1000000 + (now.tv_nsec - start.tv_nsec) / 1000 < wait);
}

/* A path relative to the directory `dir` made whole, in `whole`. */
static const char *whole_path(int dir, const char *path, char *whole, size_t size)
{
    char link[64];
    if (dir == AT_FDCWD || path[0] == '/')
        return path;
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    ssize_t n = readlink(link, whole, size / 2);
    if (n > 0 && snprintf(whole + n, size - (size_t)n, "/%s", path) < (int)(size - (size_t)n))
        return whole;
    return path;
}

static int fstatat_common(const char *name, int dir, const char *path, struct stat *st, int flags)
{
    static int (*real_fstatat)(int, const char *, struct stat *, int);
    static int (*real_fstatat64)(int, const char *, struct stat *, int);
    int (**real)(int, const char *, struct stat *, int) =
        strcmp(name, "fstatat") == 0 ? &real_fstatat : &real_fstatat64;
    if (!*real)
        *real = (int (*)(int, const char *, struct stat *, int))dlsym(RTLD_NEXT, name);
    char whole[8192];
    const char *full = whole_path(dir, path, whole, sizeof whole);
    slow_stat(full);
    int result = (*real)(dir, path, st, flags);
    if (result == 0 && path_marked_by("FOLVANE_INODE_MARKER", full))
        st->st_ino += 1000000007;   /* the number it had when listed, since forgotten */
    return result;
}

static int fstat_common(const char *name, int fd, struct stat *st)
{
    static int (*real_fstat)(int, struct stat *);
    static int (*real_fstat64)(int, struct stat *);
    int (**real)(int, struct stat *) = strcmp(name, "fstat") == 0 ? &real_fstat : &real_fstat64;
    if (!*real)
        *real = (int (*)(int, struct stat *))dlsym(RTLD_NEXT, name);
    return (*real)(fd, st);
}

int fstat(int fd, struct stat *st)
{
    return fstat_common("fstat", fd, st);
}

int fstat64(int fd, struct stat64 *st)
{
    return fstat_common("fstat64", fd, (struct stat *)st);
}

static int fstatfs_common(const char *name, int fd, struct statfs *fs)
{
    static int (*real_fstatfs)(int, struct statfs *);
    static int (*real_fstatfs64)(int, struct statfs *);
    int (**real)(int, struct statfs *) =
        strcmp(name, "fstatfs") == 0 ? &real_fstatfs : &real_fstatfs64;
    if (!*real)
        *real = (int (*)(int, struct statfs *))dlsym(RTLD_NEXT, name);
    int result = (*real)(fd, fs);
    const char *stable = getenv("FOLVANE_INODE_FS_STABLE");
    if (result == 0 && !(stable && *stable) && marked_by("FOLVANE_INODE_MARKER", fd))
        fs->f_type = 0x65735546; /* FUSE */
    return result;
}

int fstatfs(int fd, struct statfs *fs)
{
    return fstatfs_common("fstatfs", fd, fs);
}

int fstatfs64(int fd, struct statfs64 *fs)
{
    return fstatfs_common("fstatfs64", fd, (struct statfs *)fs);
}

int fstatat(int dir, const char *path, struct stat *st, int flags)
{
    return fstatat_common("fstatat", dir, path, st, flags);
}

int fstatat64(int dir, const char *path, struct stat64 *st, int flags)
{
    return fstatat_common("fstatat64", dir, path, (struct stat *)st, flags);
}

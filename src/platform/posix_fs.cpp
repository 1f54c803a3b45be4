// The file system operations of fs.h on Linux, macOS and the BSDs.
//
// Directories are opened and read with O_NOFOLLOW, and every entry is
// examined with fstatat relative to its directory. Files are opened without
// ever waiting: the descriptor stays non-blocking, so that a "regular" file
// that would block (/proc/kmsg, a tracing pipe, a file of a user-space file
// system that does not answer) fails its read rather than hangs, and a FIFO
// put in a listed file's place is never waited on.
//
// Files are read with pread() into the caller's buffer. Mapping a cached
// file costs more here than reading it (page faults and TLB misses: 2.2 times
// the user time of pread into a buffer that stays in the L2 cache), and a
// read has no SIGBUS to catch when a mapped page cannot be read.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/vfs.h>
#endif

#if defined(__linux__) && defined(__has_include)
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define FOLVANE_OPENAT2 1
#endif
#endif

#include "platform/fs.h"
#include "platform/platform.h"
#include "platform/text.h"

#if defined(__APPLE__)
#define FOLVANE_MTIME st_mtimespec
#define FOLVANE_CTIME st_ctimespec
#else
#define FOLVANE_MTIME st_mtim
#define FOLVANE_CTIME st_ctim
#endif

namespace {

bool short_of_resources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// The outcome of a failed call, from its errno.
fs::outcome failure(int error)
{
    if (short_of_resources(error))
        return fs::outcome::short_of_resources;
    if (error == ENOENT || error == ENOTDIR)
        return fs::outcome::absent;
    return fs::outcome::failed;
}

// Whether the file system of the open `fd` (on `device`) keeps the inode
// numbers of its files and directories for as long as they exist, so that
// one compared with the listing tells whether it is the one listed. FUSE
// does not (a file or directory the kernel has forgotten gets a new
// number); there, what is opened is checked by its device, its type and
// by being opened with no link followed.
bool keeps_inodes(int fd, uint64_t device)
{
    // One device at a time is remembered: a tree is mostly on one.
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    static bool known;
    static uint64_t known_device;
    static bool known_keeps;
    pthread_mutex_lock(&lock);
    bool keeps = known_keeps;
    if (!known || known_device != device) {
        keeps = true;
#if defined(__linux__)
        // FUSE (libfuse's defaults) numbers an inode anew when the kernel
        // has forgotten it.
        struct statfs fs;
        const long FUSE_MAGIC = 0x65735546;
        if (fstatfs(fd, &fs) == 0 && (long)fs.f_type == FUSE_MAGIC)
            keeps = false;
#else
        (void)fd;
#endif
        known = true;
        known_device = device;
        known_keeps = keeps;
    }
    pthread_mutex_unlock(&lock);
    return keeps;
}

// DOS packs local time from 1980 to 2107; outside that range the nearest
// end is shown, however far outside: a time the C library cannot convert
// (tmpfs keeps times of 2^62 seconds) is past the end or before the start
// by its sign.
// Files of a tree often share their times: the last conversion is kept.
void pack_time(time_t when, uint16_t *date, uint16_t *time)
{
    static thread_local bool known;   // directories are listed on several threads
    static thread_local time_t known_when;
    static thread_local uint16_t known_date, known_time;
    if (known && when == known_when) {
        *date = known_date;
        *time = known_time;
        return;
    }
    struct tm t;
    if (localtime_r(&when, &t))
        pack_dos_time((unsigned)(t.tm_year + 1900), (unsigned)t.tm_mon + 1, (unsigned)t.tm_mday,
                      (unsigned)t.tm_hour, (unsigned)t.tm_min, (unsigned)t.tm_sec, date, time);
    else   // before the start or past the end by its sign
        pack_dos_time(when < 0 ? 0 : DOS_LAST_YEAR + 1, 1, 1, 0, 0, 0, date, time);
    known = true;
    known_when = when;
    known_date = *date;
    known_time = *time;
}

// What describe() found.
enum class described { listed, never_listed, cannot_examine };

// Fills `e` for the entry `name` of the open directory `dir_fd`. Returns
// never_listed for what is never listed: FIFOs, sockets, devices, links to
// directories, and entries that vanished; cannot_examine (errno says why)
// when the system refuses to say what the entry is.
described describe(int dir_fd, const char *name, fs::entry *e)
{
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? described::never_listed : described::cannot_examine;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (fstatat(dir_fd, name, &target, 0) == 0) {
            if (!S_ISREG(target.st_mode))
                return described::never_listed;   // a directory behind a link is never entered
            st = target;
        }
        // A link whose target is missing is listed as itself; it cannot be read.
    } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return described::never_listed;
    }
    e->attrib = S_ISDIR(st.st_mode) ? ATTR_DIRECTORY : ATTR_ARCHIVE;
    if (name[0] == '.')
        e->attrib |= ATTR_HIDDEN;
    if (!(st.st_mode & S_IWUSR))
        e->attrib |= ATTR_READ_ONLY;
    e->flags = 0;
    e->size = S_ISDIR(st.st_mode) ? 0 : (file_size_t)st.st_size;
    e->id.volume = (uint64_t)st.st_dev;
    e->id.file = (uint64_t)st.st_ino;
    // Whether the file system keeps the number is asked of what is opened
    // later, where a number differs (keeps_inodes): asked here of the
    // directory, it would answer for a file system mounted below.
    e->id.kept = true;
    e->written = (uint64_t)st.st_mtime;
    pack_time(st.st_mtime, &e->date, &e->time);
    return described::listed;
}

void fill_state(const struct stat &st, fs::directory_state *state)
{
    state->id.volume = (uint64_t)st.st_dev;
    state->id.file = (uint64_t)st.st_ino;
    state->id.kept = true;
    const struct timespec &m = st.FOLVANE_MTIME, &c = st.FOLVANE_CTIME;
    state->stamp[0] = (uint64_t)m.tv_sec * 1000000000u + (uint64_t)m.tv_nsec;
    state->stamp[1] = (uint64_t)c.tv_sec * 1000000000u + (uint64_t)c.tv_nsec;
    state->stamped = true;
}

// Whether `path` leads to the directory `st` with no symbolic link
// anywhere on the way (directory texts are canonical: none has one).
bool reached_without_links(const char *path, const struct stat &st)
{
#if defined(FOLVANE_OPENAT2) && defined(SYS_openat2)
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd = (int)syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    if (fd < 0)
        return false;
    struct stat again;
    bool same = fstat(fd, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino;
    close(fd);
    return same;
#else
    (void)path;
    (void)st;
    return false;
#endif
}

// Tells whether the open directory `fd` (`st`), opened by `path` (null:
// by name in its parent, no link followed), is the one its parent listed
// as `listed`. A path is followed link by link: a directory on the way
// swapped for a symbolic link during the run leads elsewhere, and what is
// found there is not what was listed. Where the file system does not keep
// inode numbers (FUSE), a directory of the listed device reached with no
// link on the way is the one listed.
bool is_listed_directory(int fd, const struct stat &st, const char *path, const fs::entry *listed)
{
    if (!listed || listed->id.file == 0)
        return true;
    if ((uint64_t)st.st_dev != listed->id.volume)
        return false;
    return (uint64_t)st.st_ino == listed->id.file ||
           (!keeps_inodes(fd, st.st_dev) && (!path || reached_without_links(path, st)));
}

// Tells whether the open file `fd` (`st`) is the one that was listed: a
// file may have been renamed over it since the listing. Where the file
// system does not keep inode numbers, only the device is compared.
bool is_listed_file(int fd, const struct stat &st, const fs::entry *listed)
{
    return !listed || listed->id.file == 0 ||
           ((uint64_t)st.st_dev == listed->id.volume &&
            ((uint64_t)st.st_ino == listed->id.file || !keeps_inodes(fd, st.st_dev)));
}

// Opens `name`, relative to the directory `dir_fd` (AT_FDCWD: the current
// one), for reading, never waiting: neither on a FIFO put in a listed
// file's place, nor later in read().
int open_for_reading(int dir_fd, const char *name, int extra_flags)
{
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra_flags;
#ifdef O_NOATIME
    // Reading leaves the access time alone where the system lets this
    // process say so: the owner's files, or any file for a privileged user.
    int fd = openat(dir_fd, name, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
#endif
    return openat(dir_fd, name, flags);
}

// Checks the file just opened as `fd`: only a regular file, the one
// listed, is read. A file renamed over the listed one between the listing
// and the open has the listed name but not its bytes, and a read of the
// listed size would give a line that matches neither file. `by_path`: a
// file opened by its path cannot be told from another where inode
// numbers are not kept. Closes `fd` when it fails.
fs::outcome checked_file(int fd, const fs::entry *listed, bool by_path, fs::file_handle *out,
                         file_size_t *size)
{
    if (fd < 0)
        return failure(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int reason = errno;
        close(fd);
        return failure(reason);
    }
    if (!S_ISREG(st.st_mode) || !is_listed_file(fd, st, listed) ||
        (by_path && listed && !keeps_inodes(fd, st.st_dev))) {
        close(fd);
        return fs::outcome::not_listed;
    }
    out->value = fd;
    if (size)
        *size = (file_size_t)st.st_size;
    return fs::outcome::ok;
}

}  // namespace

namespace fs {

outcome open_directory(const char *path, const entry *listed, directory_handle *out,
                       directory_state *state)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return failure(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int reason = errno;
        close(fd);
        return short_of_resources(reason) ? outcome::short_of_resources : outcome::failed;
    }
    if (!is_listed_directory(fd, st, path, listed)) {
        close(fd);
        return outcome::not_listed;
    }
    fill_state(st, state);
    out->value = fd;
    return outcome::ok;
}

outcome open_subdirectory(directory_handle parent, const char *name, const char *,
                          const entry &listed, directory_handle *out, directory_state *state)
{
    int fd = openat((int)parent.value, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ELOOP ? outcome::not_listed : failure(errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !is_listed_directory(fd, st, nullptr, &listed)) {
        close(fd);
        return outcome::not_listed;
    }
    fill_state(st, state);
    out->value = fd;
    return outcome::ok;
}

void close_directory(directory_handle d)
{
    if (d.value >= 0)
        close((int)d.value);
}

outcome list_directory(directory_handle d, entry_sink sink, void *context)
{
    int copy = dup((int)d.value);
    if (copy < 0)
        return failure(errno);
    DIR *dir = fdopendir(copy);
    if (!dir) {
        int reason = errno;
        close(copy);
        return failure(reason);
    }
    // The copy shares the position of `d`: a listing tried again after one
    // that failed part way starts from the first entry.
    rewinddir(dir);
    outcome result = outcome::ok;
    for (;;) {
        errno = 0;
        struct dirent *found = readdir(dir);
        if (!found) {
            if (errno != 0)
                result = short_of_resources(errno) ? outcome::short_of_resources : outcome::failed;
            break;
        }
        if (is_dot_entry(found->d_name))
            continue;
        entry e;
        described what = describe((int)d.value, found->d_name, &e);
        if (what == described::never_listed)
            continue;
        if (what == described::cannot_examine) {
            // A directory that may be listed but not searched refuses every
            // entry alike: its files would otherwise go missing unseen.
            result = short_of_resources(errno) ? outcome::short_of_resources : outcome::failed;
            break;
        }
        if (!sink(context, e, found->d_name, nullptr, 0)) {
            result = outcome::short_of_resources;
            break;
        }
    }
    closedir(dir);
    return result;
}

outcome open_file(directory_handle dir, const char *name, const void *, const entry &listed,
                  file_handle *out)
{
    int fd = open_for_reading((int)dir.value, name, O_NOFOLLOW);
    // A listed link to a file was listed as its target: it is followed,
    // in the directory held, and its target checked.
    if (fd < 0 && errno == ELOOP)
        fd = open_for_reading((int)dir.value, name, 0);
    return checked_file(fd, &listed, false, out, nullptr);
}

outcome open_file_path(const char *path, const entry *listed, file_handle *out, file_size_t *size)
{
    return checked_file(open_for_reading(AT_FDCWD, path, 0), listed, true, out, size);
}

void close_file(file_handle f)
{
    if (f.value >= 0)
        close((int)f.value);
}

outcome read_range(file_handle f, uint64_t offset, void *buffer, size_t length)
{
    unsigned char *at = (unsigned char *)buffer;
    while (length > 0) {
        ssize_t n = pread((int)f.value, at, length, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        // A failed read, one that would wait (EAGAIN), and an end before
        // the bytes asked for all mean they cannot be read.
        if (n <= 0)
            return n < 0 && short_of_resources(errno) ? outcome::short_of_resources
                                                      : outcome::failed;
        at += n;
        offset += (uint64_t)n;
        length -= (size_t)n;
    }
    return outcome::ok;
}

// By reads that may not wait (preadv2 with RWF_NOWAIT) at the range's
// start, middle and end. Such a read also fails on cached pages that carry
// the read-ahead mark: then the range is taken for not cached, and read
// straight through, which costs little.
cache_state range_cached(file_handle f, uint64_t offset, uint64_t length)
{
#if defined(RWF_NOWAIT)
    char probe[4096];
    const uint64_t end = offset + length;
    const uint64_t offsets[] = {offset, offset + length / 2,
                                end > sizeof probe ? end - sizeof probe : 0};
    for (uint64_t at : offsets) {
        struct iovec v = {probe, sizeof probe};
        if (preadv2((int)f.value, &v, 1, (off_t)at, RWF_NOWAIT) <= 0)
            return cache_state::not_cached;
    }
    return cache_state::cached;
#else
    (void)f;
    (void)offset;
    (void)length;
    return cache_state::unknown;
#endif
}

void will_read_sequentially(file_handle f)
{
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise((int)f.value, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
    (void)f;
#endif
}

bool will_need(file_handle f, uint64_t length)
{
#ifdef POSIX_FADV_WILLNEED
    return posix_fadvise((int)f.value, 0, (off_t)length, POSIX_FADV_WILLNEED) == 0;
#else
    (void)f;
    (void)length;
    return false;
#endif
}

}  // namespace fs

namespace {

// Reads the number at the start of the file `path`, or -1; what follows
// it goes into `rest`.
long read_number(const char *path, char *rest = nullptr, size_t rest_size = 0)
{
    char text[128];
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    char *end;
    long value = strtol(text, &end, 10);
    if (rest)
        snprintf(rest, rest_size, "%s", end);
    return end == text ? -1 : value;
}

// The statistics of the group whose quota on CPU time holds the process
// (its cpu.stat, held open), or -1.
int quota_statistics = -1;
pthread_once_t quota_once = PTHREAD_ONCE_INIT;
long quota = 0;

// The CPUs a quota on CPU time (cgroup) gives the process, rounded up: the
// least along its group and the groups above it; 0 when there is none.
// The statistics of that group are then held open.
long quota_cpus()
{
    char line[4096], path[4096 + 64];
    int fd = open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    if (n <= 0)
        return 0;
    line[n] = '\0';
    long least = 0;
    for (char *l = line, *next; l && *l; l = next) {
        next = strchr(l, '\n');
        if (next)
            *next++ = '\0';
        // "0::/group" (version 2), or "N:cpu,cpuacct:/group" (version 1).
        char *controllers = strchr(l, ':');
        char *group = controllers ? strchr(controllers + 1, ':') : nullptr;
        if (!group)
            continue;
        *group++ = '\0';
        controllers++;
        bool v2 = *controllers == '\0', v1 = false;
        for (char *c = controllers; !v2 && !v1 && c; c = strchr(c, ',') ? strchr(c, ',') + 1 : nullptr)
            v1 = strncmp(c, "cpu", 3) == 0 && (c[3] == ',' || c[3] == '\0');
        if (!v1 && !v2)
            continue;
        for (;;) {
            long quota = -1, period = -1;
            char rest[64] = "";
            if (v2) {
                // "QUOTA PERIOD", or "max PERIOD" where there is no quota.
                snprintf(path, sizeof path, "/sys/fs/cgroup%s/cpu.max", group);
                quota = read_number(path, rest, sizeof rest);
                period = quota > 0 ? strtol(rest, nullptr, 10) : -1;
            } else {
                snprintf(path, sizeof path, "/sys/fs/cgroup/cpu%s/cpu.cfs_quota_us", group);
                quota = read_number(path);
                snprintf(path, sizeof path, "/sys/fs/cgroup/cpu%s/cpu.cfs_period_us", group);
                period = read_number(path);
            }
            if (quota > 0 && period > 0) {
                long cpus = (quota + period - 1) / period;
                if (least == 0 || cpus < least) {
                    least = cpus;
                    char *file = strrchr(path, '/');
                    snprintf(file + 1, sizeof path - (size_t)(file + 1 - path), "cpu.stat");
                    if (quota_statistics >= 0)
                        close(quota_statistics);
                    quota_statistics = open(path, O_RDONLY | O_CLOEXEC);
                }
            }
            char *slash = strrchr(group, '/');
            if (!slash || slash[1] == '\0')
                break;
            slash[slash == group] = '\0';   // the group above; "/" last
        }
    }
    return least;
}

void find_quota()
{
    quota = quota_cpus();
}

}  // namespace

namespace fs {

unsigned usable_cpus()
{
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
#if defined(CPU_COUNT)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0 &&
        CPU_COUNT(&set) < cpus)
        cpus = CPU_COUNT(&set);
#endif
    pthread_once(&quota_once, find_quota);
    if (quota > 0 && quota < cpus)
        cpus = quota;
    return cpus < 1 ? 1u : (unsigned)cpus;
}

budget resource_budget()
{
    enum : long { COUNTED_MOST = 1024 };
    budget b = {-1, -1};
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        long most = limit.rlim_cur > (rlim_t)COUNTED_MOST ? COUNTED_MOST : (long)limit.rlim_cur;
        // One poll() over the first `most` numbers tells which are open:
        // a number with no descriptor answers POLLNVAL (a call per number
        // took a tenth of a small run's time).
        struct pollfd probe[COUNTED_MOST];
        for (long fd = 0; fd < most; fd++)
            probe[fd] = pollfd{(int)fd, 0, 0};
        long open_now = 0;
        if (poll(probe, (nfds_t)most, 0) >= 0) {
            for (long fd = 0; fd < most; fd++)
                open_now += !(probe[fd].revents & POLLNVAL);
        } else {
            for (int fd = 0; fd < most; fd++)
                open_now += fcntl(fd, F_GETFD) >= 0;
        }
        long spare = (long)limit.rlim_cur - open_now;
        b.descriptors = spare < 0 ? 0 : spare;
    }
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // The address space in use now: the first number of statm, in pages.
        long pages = read_number("/proc/self/statm");
        long used = pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
        b.memory = used < 0 || (long)limit.rlim_cur < used ? 0 : (long)limit.rlim_cur - used;
    }
    return b;
}

bool thread_waits(long *count)
{
#if defined(RUSAGE_THREAD)
    struct rusage usage;
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
        *count = usage.ru_nvcsw;
        return true;
    }
#endif
    (void)count;
    return false;
}

long times_throttled()
{
    pthread_once(&quota_once, find_quota);
    if (quota_statistics < 0)
        return 0;
    char text[1024];
    ssize_t n = pread(quota_statistics, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    const char *at = strstr(text, "nr_throttled ");
    return at ? strtol(at + 13, nullptr, 10) : 0;
}

}  // namespace fs

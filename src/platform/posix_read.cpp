// Reading files for their checksums on POSIX systems.
//
// Files are read with read() into one buffer of 256 KiB (reads of 64 KiB
// to 1 MiB measured alike). On Linux a file of 1 MiB or more is mapped
// instead, a window at a time, its pages faulted in before the checksum sees
// them, so that the bytes are not copied out of the page cache first: whole
// runs on cached files took 5 % less time at 1 MiB, 16 % at 4 MiB and a
// third less at 1 GiB; at 256 KiB and below mapping gained nothing.
// bench/trees.sh times whole runs.
//
// A file's CRC covers exactly the bytes its listing shows: reading stops at
// the listed size, and a file that ends sooner is a read error. Reads never
// wait: the descriptor stays non-blocking, so a "regular" file that would
// block (/proc/kmsg, a tracing pipe, a file of a user-space file system
// that does not answer) is a read error, not a hang. Pseudo-files listed
// with size 0 are not read at all.
//
// One file is read at a time, so the state of the file being read is kept
// here once.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/posix_internal.h"

#if defined(__linux__)
#include <sys/mman.h>
#if !defined(MADV_POPULATE_READ)
#define MADV_POPULATE_READ 22
#endif
#define FOLVANE_MAP_FILES 1
#endif

namespace {

enum { READ_SIZE = 256 * 1024 };
alignas(4096) unsigned char read_buffer[READ_SIZE];

struct reading {
    int fd;
    bool mapped;         // the file is handed out from mapped windows
    file_size_t size;    // as listed: what is read, no more, no less
    file_size_t done;    // bytes handed out so far
    double opened;       // when file_open began, in seconds
};

double seconds_now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

reading current;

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

#if defined(FOLVANE_MAP_FILES)
enum { MAP_WINDOW = 4 << 20, MAP_MINIMUM = 1 << 20 };

std::atomic<bool> mapping_works{true};   // cleared when the system cannot populate mappings

// The window the checksum of this thread is reading, as the bus error
// handler sees it: the signal comes to the thread that touched the page.
thread_local unsigned char *volatile window;
thread_local volatile size_t window_length;
thread_local volatile sig_atomic_t window_failed;

struct sigaction previous_bus_action;
pthread_once_t bus_handler_once = PTHREAD_ONCE_INIT;
bool bus_handler_installed;

// A mapped page that cannot be read (an I/O error, or the file was truncated
// under the mapping) raises SIGBUS where the checksum touches it. Inside the
// current window the fault becomes a read error: the window is replaced with
// zero pages, the checksum runs on to its end, and the next block reports the
// failure, so that no partial CRC is ever shown. Any other SIGBUS goes to
// what was there before this handler.
void on_bus_error(int, siginfo_t *info, void *)
{
    unsigned char *base = window;
    size_t length = window_length;
    unsigned char *at = (unsigned char *)info->si_addr;
    if (base && at >= base && at - base < (ptrdiff_t)length &&
        mmap(base, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
        window_failed = 1;
        return;
    }
    // Not a fault of the window: the access is repeated under the previous
    // disposition.
    sigaction(SIGBUS, &previous_bus_action, nullptr);
}

void install_bus_handler_once()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    bus_handler_installed = sigaction(SIGBUS, &action, &previous_bus_action) == 0;
}

bool install_bus_handler()
{
    pthread_once(&bus_handler_once, install_bus_handler_once);
    return bus_handler_installed;
}

void unmap_window()
{
    unsigned char *base = window;
    size_t length = window_length;
    window = nullptr;
    window_length = 0;
    if (base)
        munmap(base, length);
}

// Continues the file with read() from where the windows ended.
bool switch_to_reading()
{
    current.mapped = false;
    return lseek(current.fd, (off_t)current.done, SEEK_SET) == (off_t)current.done;
}

// Hands out the next window of a mapped file: 1, 0 once the mapped part is
// done (whatever is left goes on with read()), -1 on a read error.
int next_window(const unsigned char **data, size_t *length)
{
    if (window_failed) {
        unmap_window();
        return -1;
    }
    unmap_window();
    if (current.done >= current.size)
        return 0;
    file_size_t left = current.size - current.done;
    size_t span = left < (file_size_t)MAP_WINDOW ? (size_t)left : (size_t)MAP_WINDOW;
    void *p = mmap(nullptr, span, PROT_READ, MAP_SHARED, current.fd, (off_t)current.done);
    if (p == MAP_FAILED)
        return switch_to_reading() ? 0 : -1;
    // Faulting the pages in here reports a failure as an error code rather
    // than a signal; whatever cannot be populated is left to read(), which
    // reports its own errors.
    if (madvise(p, span, MADV_POPULATE_READ) != 0) {
        if (errno == EINVAL)
            mapping_works = false;   // a kernel without MADV_POPULATE_READ
        munmap(p, span);
        return switch_to_reading() ? 0 : -1;
    }
    window_length = span;
    window = (unsigned char *)p;
    *data = (const unsigned char *)p;
    *length = span;
    current.done += span;
    posix::progress_bytes(span);
    return 1;
}
#endif

// Tells whether the open file `fd` (`st`) is the one that was listed: a
// file may have been renamed over it since the listing, and where the path
// was followed link by link, a directory on the way swapped for a link.
// Where the file system does not keep inode numbers (posix::keeps_inodes),
// only the device is compared: the file was then opened in the directory
// held open, never through a link (or is the target of a listed link).
bool is_listed_file(int fd, const struct stat &st, const find_record *listed)
{
    return !listed || listed->inode == 0 ||
           ((uint64_t)st.st_dev == listed->device &&
            ((uint64_t)st.st_ino == listed->inode || !posix::keeps_inodes(fd, st.st_dev)));
}

// The entry of `path` in the directory its search holds open, or null.
const char *entry_in_held_directory(const char *path, const find_record *listed, int *dir_fd)
{
    const posix::search *s = listed ? (const posix::search *)listed->search : nullptr;
    if (!s || s->dir_fd < 0)
        return nullptr;
    size_t length = strlen(s->dir);
    const char *name = path + length;
    if (strncmp(path, s->dir, length) != 0 || *name == '\0' || strchr(name, '/'))
        return nullptr;
    *dir_fd = s->dir_fd;
    return name;
}

}  // namespace

int posix::open_listed_file(const char *path, const find_record *listed, struct stat *st)
{
    int dir_fd = AT_FDCWD, fd = -1;
    const char *name = entry_in_held_directory(path, listed, &dir_fd);
    if (name) {
        fd = open_for_reading(dir_fd, name, O_NOFOLLOW);
        // A link to a file is followed by its path, and its target checked.
        if (fd < 0 && errno == ELOOP)
            name = nullptr;
    }
    bool by_path = !name;
    if (by_path)
        fd = open_for_reading(AT_FDCWD, path, 0);
    if (fd < 0)
        return -1;
    // Whatever the way it was opened, only a regular file, the one listed,
    // is read: a file renamed over the listed one between the listing and
    // this open has the listed name but not its bytes, and a read of the
    // listed size would give a line that matches neither file.
    // A file read early by its path, before the scan holds its directory,
    // cannot be told from another where inode numbers are not kept: it is
    // left to the scan, which opens it in its directory.
    bool examined = fstat(fd, st) == 0;
    bool early = by_path && listed && !listed->search;
    if (!examined || !S_ISREG(st->st_mode) || !is_listed_file(fd, *st, listed) ||
        (early && !posix::keeps_inodes(fd, st->st_dev))) {
        int reason = examined ? ESTALE : errno;   // ESTALE: not the listed file
        close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

bool posix::keeps_inodes(int fd, uint64_t device)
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

int file_open(const char *path, const find_record *listed, read_handle *file)
{
    double began = seconds_now();
    struct stat st;
    int fd = posix::open_listed_file(path, listed, &st);
    if (fd < 0 && posix::for_want_of_resources(errno)) {
        // The workers may hold what is missing: once they have given it
        // back, the file is tried again; then once more without workers.
        posix::ahead_pause();
        fd = posix::open_listed_file(path, listed, &st);
        posix::ahead_resume();
        if (fd < 0 && posix::for_want_of_resources(errno)) {
            posix::ahead_retire();
            fd = posix::open_listed_file(path, listed, &st);
        }
    }
    if (fd < 0)
        return 0;
    current.fd = fd;
    current.mapped = false;
    current.size = listed ? listed->size : (file_size_t)st.st_size;
    current.done = 0;
    current.opened = began;
    posix::progress_file(0);   // its bytes are counted as they are read
    if (current.size > READ_SIZE) {
        // Read ahead further when the file is not cached; one read takes a
        // smaller file whole, which needs no advice.
#ifdef POSIX_FADV_SEQUENTIAL
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
#if defined(FOLVANE_MAP_FILES)
        window_failed = 0;
        // A file that has shrunk below its listed size is read, and found short.
        current.mapped = current.size >= MAP_MINIMUM && (file_size_t)st.st_size >= current.size &&
                         mapping_works && install_bus_handler();
#endif
    }
    file->system_handle = fd;
    file->state = &current;
    return 1;
}

int file_next_block(read_handle *file, const unsigned char **data, size_t *length)
{
    reading *r = (reading *)file->state;
#if defined(FOLVANE_MAP_FILES)
    if (r->mapped) {
        int status = next_window(data, length);
        if (status != 0)
            return status;
    }
#endif
    if (r->done >= r->size)
        return 0;
    file_size_t left = r->size - r->done;
    size_t want = left < (file_size_t)READ_SIZE ? (size_t)left : (size_t)READ_SIZE;
    for (;;) {
        ssize_t n = read(r->fd, read_buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        // A failed read, one that would wait (EAGAIN), and an end before the
        // listed size all mean the listed bytes cannot be read.
        if (n <= 0)
            return -1;
        r->done += (file_size_t)n;
        posix::progress_bytes((file_size_t)n);
        *data = read_buffer;
        *length = (size_t)n;
        return 1;
    }
}

void file_close(read_handle *file)
{
    reading *r = (reading *)file->state;
#if defined(FOLVANE_MAP_FILES)
    unmap_window();
#endif
    close(r->fd);
    // How long the file took tells whether reads wait on the device.
    posix::ahead_note_read(seconds_now() - r->opened, r->done);
}

// Checksums a range of an open file for a worker of the read-ahead: mapped
// a window at a time from 1 MiB up where the system can, read otherwise.
int posix::checksum_range(int fd, uint64_t offset, uint64_t length,
                          uint32_t (*update)(const void *, size_t, uint32_t),
                          unsigned char *buffer, size_t buffer_size, uint32_t *crc_out)
{
    uint32_t crc = 0;
    uint64_t at = offset, end = offset + length;
#if defined(FOLVANE_MAP_FILES)
    if (length >= MAP_MINIMUM && mapping_works && install_bus_handler()) {
        while (at < end) {
            size_t span = end - at < MAP_WINDOW ? (size_t)(end - at) : (size_t)MAP_WINDOW;
            void *p = mmap(nullptr, span, PROT_READ, MAP_SHARED, fd, (off_t)at);
            if (p == MAP_FAILED)
                break;
            if (madvise(p, span, MADV_POPULATE_READ) != 0) {
                if (errno == EINVAL)
                    mapping_works = false;
                munmap(p, span);
                break;   // read() takes over and reports its own errors
            }
            window_failed = 0;
            window_length = span;
            window = (unsigned char *)p;
            crc = update(p, span, crc);
            bool failed = window_failed;
            unmap_window();
            if (failed)
                return 0;
            at += span;
        }
    }
#endif
    while (at < end) {
        size_t want = end - at < buffer_size ? (size_t)(end - at) : buffer_size;
        ssize_t n;
        do
            n = pread(fd, buffer, want, (off_t)at);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return 0;   // an error, a read that would wait, or the file ended sooner
        crc = update(buffer, (size_t)n, crc);
        at += (uint64_t)n;
    }
    *crc_out = crc;
    return 1;
}

// Small files read many at a time through io_uring, for the read-ahead's
// workers once reads wait on the device.
//
// A worker that reads one file at a time with read() has one request at
// the device and sleeps until it is answered; sixteen of them keep sixteen
// requests in flight, at the price of a thread switch per file. A ring
// takes a batch of reads at once and the kernel answers them as the device
// does, without a thread per read. Measured on two cores and a virtio disk,
// 100,000 files of 1 KiB whose inodes were cached and contents were not
// (bench/cold_reads.c): 16 threads 1.7 to 2.7 s, a ring of 64 0.9 to 1.3 s.
// Files are still opened (in their listed directory) and checked by the
// worker itself: an open that goes through the ring cannot be made safe
// against a FIFO put in a file's place without a second call anyway.
//
// FOLVANE_IO_URING=0 in the environment turns the ring off; the workers
// then read every file with read(), as they do where the system refuses
// io_uring (an old kernel, a container that forbids it).
#include <errno.h>
#include <fcntl.h>
#include <liburing.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix_internal.h"

namespace posix {

// A worker's ring: made by ring_open, on the worker's heap, and taken down
// by ring_close. (A thread-local ring with a destructor needs memory from
// the C library when the thread first uses it, and a C library out of
// memory then ends the whole process.)
struct ring {
    struct io_uring uring;
    bool usable;
};

}  // namespace posix

namespace {

// -1 unknown, 0 refused (by the environment or the system), 1 usable.
std::atomic<int> rings_usable{-1};

// Opens a listed file for reading through the ring: a regular file, since
// a read that waits for data that never comes (a FIFO put in the file's
// place) would hold the ring; then with reads that wait for the device,
// which a non-blocking descriptor's would not (the ring then answers
// EAGAIN).
int open_for_ring(posix::ring_file &f)
{
    struct stat st;
    int fd = posix::open_listed_file(f.path, f.listed, &st);
    if (fd < 0) {
        f.retry = posix::for_want_of_resources(errno);
        return -1;
    }
    // open_listed_file found a regular file, the one listed.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what the ring left of [have, size) with pread(): a read cut short,
// or one the ring asked to be done again. False when the file ends sooner
// or a read fails.
bool read_rest(int fd, unsigned char *data, size_t have, size_t size)
{
    while (have < size) {
        ssize_t n = pread(fd, data + have, size - have, (off_t)have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        have += (size_t)n;
    }
    return true;
}

}  // namespace

posix::ring *posix::ring_open()
{
    int usable = rings_usable.load(std::memory_order_relaxed);
    if (usable < 0) {
        const char *text = getenv("FOLVANE_IO_URING");
        usable = !(text && strcmp(text, "0") == 0);
        rings_usable.store(usable, std::memory_order_relaxed);
    }
    if (!usable)
        return nullptr;
    ring *r = (ring *)calloc(1, sizeof(ring));
    if (!r)
        return nullptr;
    int made = io_uring_queue_init(RING_BATCH, &r->uring, 0);
    if (made != 0) {
        // Refused by the system (an old kernel, a container that forbids
        // it): no worker tries again. Short of memory or descriptors, this
        // worker does without.
        if (!for_want_of_resources(-made))
            rings_usable.store(0, std::memory_order_relaxed);
        free(r);
        return nullptr;
    }
    r->usable = true;
    return r;
}

void posix::ring_close(ring *r)
{
    if (!r)
        return;
    // A ring that failed may still have reads in flight into memory that
    // was never freed for that reason; taking the ring down ends them.
    io_uring_queue_exit(&r->uring);
    free(r);
}

bool posix::ring_usable(const ring *r)
{
    return r && r->usable;
}

bool posix::ring_checksum(ring *r, ring_file *files, size_t count,
                          uint32_t (*update)(const void *, size_t, uint32_t))
{
    if (count == 0 || count > RING_BATCH || !ring_usable(r))
        return false;
    size_t total = 0, at[RING_BATCH];
    for (size_t i = 0; i < count; i++) {
        at[i] = total;
        total += (size_t)files[i].listed->size;
    }
    unsigned char *space = (unsigned char *)malloc(total ? total : 1);
    if (!space)
        return false;
    int fds[RING_BATCH], results[RING_BATCH];
    unsigned queued = 0;
    for (size_t i = 0; i < count; i++) {
        files[i].ok = false;
        files[i].retry = false;
        results[i] = 0;
        fds[i] = open_for_ring(files[i]);
        size_t size = (size_t)files[i].listed->size;
        if (fds[i] < 0 || size == 0)
            continue;
        struct io_uring_sqe *e = io_uring_get_sqe(&r->uring);
        if (!e) {
            results[i] = -EAGAIN;   // read below
            continue;
        }
        io_uring_prep_read(e, fds[i], space + at[i], (unsigned)size, 0);
        io_uring_sqe_set_data64(e, i);
        queued++;
    }
    int submitted = queued ? io_uring_submit(&r->uring) : 0;
    bool failed = submitted < 0 || (unsigned)submitted != queued;
    while (!failed && queued > 0) {
        struct io_uring_cqe *c;
        int waited = io_uring_wait_cqe(&r->uring, &c);
        if (waited == -EINTR)
            continue;
        if (waited < 0) {
            failed = true;
            break;
        }
        results[io_uring_cqe_get_data64(c)] = c->res;
        io_uring_cqe_seen(&r->uring, c);
        queued--;
    }
    if (failed) {
        // The ring failed as a whole. What it took may still complete into
        // `space`, which is therefore never freed; the ring is not used
        // again, and the caller reads these files itself.
        r->usable = false;
        for (size_t i = 0; i < count; i++)
            if (fds[i] >= 0)
                close(fds[i]);
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        if (fds[i] < 0)
            continue;
        size_t size = (size_t)files[i].listed->size;
        int r = results[i];
        // EAGAIN and EINTR ask for the read to be done again; any other
        // failure (EIO) is the file's.
        bool read = r >= 0 ? read_rest(fds[i], space + at[i], (size_t)r, size)
                           : (r == -EAGAIN || r == -EINTR) && read_rest(fds[i], space + at[i], 0, size);
        if (read) {
            files[i].crc = update(space + at[i], size, 0);
            files[i].ok = true;
        } else {
            files[i].retry = r < 0 && for_want_of_resources(-r);
        }
        close(fds[i]);
    }
    free(space);
    return true;
}

// Small files read many at a time through io_uring, for the engine's
// workers once reads wait on the device (fs.h).
//
// A worker that reads one file at a time with read() has one request at
// the device and sleeps until it is answered; sixteen of them keep sixteen
// requests in flight, at the price of a thread switch per file. A ring
// takes a batch of reads at once and the kernel answers them as the device
// does, without a thread per read. Measured on two cores and a virtio disk,
// 100,000 files of 1 KiB whose inodes were cached and contents were not
// (bench/cold_reads.c): 16 threads 1.7 to 2.7 s, a ring of 64 0.9 to 1.3 s.
// Files are opened (in their listed directory) and checked by the engine
// before they come here: an open that goes through the ring cannot be made
// safe against a FIFO put in a file's place without a second call anyway.
//
// FOLVANE_IO_URING=0 in the environment turns the ring off; the workers
// then read every file with read(), as they do where the system refuses
// io_uring (an old kernel, a container that forbids it).
#include <errno.h>
#include <fcntl.h>
#include <liburing.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "platform/fs.h"

namespace fs {

// A thread's ring: made by ring_open, on the heap, and taken down by
// ring_close. (A thread-local ring with a destructor needs memory from the
// C library when the thread first uses it, and a C library out of memory
// then ends the whole process.)
struct ring {
    struct io_uring uring;
    bool usable;
};

}  // namespace fs

namespace {

#if defined(__SANITIZE_THREAD__)
#define FOLVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FOLVANE_TSAN 1
#endif
#endif

#if defined(FOLVANE_TSAN)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

// The memory a ring shares with the kernel is mapped and unmapped by
// liburing's own system calls, which ThreadSanitizer does not see: a ring
// made where one of another thread was taken down would look like that
// thread's memory, written by two threads at once. Taking a ring down
// releases its memory, and making one acquires it, so that the sanitizer
// orders the two. Nothing in other builds.
void acquire_ring_memory(struct io_uring *u)
{
#if defined(FOLVANE_TSAN)
    __tsan_acquire(u->sq.ring_ptr);
    __tsan_acquire(u->sq.sqes);
    __tsan_acquire(u->cq.ring_ptr);
#else
    (void)u;
#endif
}

void release_ring_memory(struct io_uring *u)
{
#if defined(FOLVANE_TSAN)
    __tsan_release(u->sq.ring_ptr);
    __tsan_release(u->sq.sqes);
    __tsan_release(u->cq.ring_ptr);
#else
    (void)u;
#endif
}

// -1 unknown, 0 refused (by the environment or the system), 1 usable.
std::atomic<int> rings_usable{-1};

// The files come open and non-blocking; through the ring they are read
// with reads that wait for the device, which a non-blocking descriptor's
// would not (the ring then answers EAGAIN). They were found to be regular
// files, so no read waits for data that never comes.
bool make_blocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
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

bool short_of_resources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

}  // namespace

fs::ring *fs::ring_open()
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
        // it): no thread tries again. Short of memory or descriptors, this
        // thread does without.
        if (!short_of_resources(-made))
            rings_usable.store(0, std::memory_order_relaxed);
        free(r);
        return nullptr;
    }
    acquire_ring_memory(&r->uring);
    r->usable = true;
    return r;
}

void fs::ring_close(ring *r)
{
    if (!r)
        return;
    // A ring that failed may still have reads in flight into memory that
    // was never freed for that reason; taking the ring down ends them.
    release_ring_memory(&r->uring);
    io_uring_queue_exit(&r->uring);
    free(r);
}

bool fs::ring_read_all(ring *r, ring_read *reads, size_t count)
{
    if (!r || !r->usable || count == 0 || count > RING_BATCH)
        return false;
    int results[RING_BATCH];
    bool queued_one[RING_BATCH];
    unsigned queued = 0;
    for (size_t i = 0; i < count; i++) {
        reads[i].ok = false;
        results[i] = 0;
        queued_one[i] = false;
        int fd = (int)reads[i].file.value;
        if (reads[i].length == 0) {
            reads[i].ok = true;
            continue;
        }
        if (!make_blocking(fd)) {
            results[i] = -EIO;
            continue;
        }
        struct io_uring_sqe *e = io_uring_get_sqe(&r->uring);
        if (!e) {
            results[i] = -EAGAIN;   // read below
            continue;
        }
        io_uring_prep_read(e, fd, reads[i].buffer, (unsigned)reads[i].length, 0);
        io_uring_sqe_set_data64(e, i);
        queued_one[i] = true;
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
        // the buffers, which the caller therefore never frees; the ring is
        // not used again, and the caller reads these files itself.
        r->usable = false;
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        if (reads[i].length == 0 || (!queued_one[i] && results[i] != -EAGAIN))
            continue;
        int fd = (int)reads[i].file.value;
        int got = results[i];
        // EAGAIN and EINTR ask for the read to be done again; any other
        // failure (EIO) is the file's.
        reads[i].ok = got >= 0 ? read_rest(fd, reads[i].buffer, (size_t)got, reads[i].length)
                               : (got == -EAGAIN || got == -EINTR) &&
                                     read_rest(fd, reads[i].buffer, 0, reads[i].length);
    }
    return true;
}

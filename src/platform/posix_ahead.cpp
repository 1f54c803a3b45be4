// Checksums made ahead of the scan, on worker threads.
//
// The scan lists a directory, then asks for the CRC of each matching file in
// order. When it asks for the first one, the files of the search are handed
// to the workers in that order, within a window (files and bytes ahead);
// each later request takes the oldest job, waiting for it if need be, and
// tops the window up. The report is written by the scan alone, in its own
// order, so it is the same for every number of threads. While it waits,
// the scan's thread reads pieces of the file it waits for.
//
// A file larger than a piece is cut into pieces checksummed in parallel and
// joined with crc32_combine. Reads follow the rules of posix_read.cpp: the
// listed size exactly, on a non-blocking descriptor, so that a file that
// ends sooner or whose read would wait is a read error.
//
// Cached files are read by the scan itself, one at a time, but for files
// bigger than a piece whose pages are in memory: every core checksums their
// pieces at once (1 GiB on two cores: 0.54 of the time). Handing small
// cached files to a worker did not pay on two cores (100,000 files of 1 KiB:
// 1.36 of the time; a copy of /usr/include: 1.47); what the workers do
// instead is list the next directories ahead of the scan (posix.cpp,
// through ahead_call), which took 0.78 of the time on the 100,000 files.
//
// When most reads of a sample, or the listings of two directories, are
// found to wait on the device (slow, with the scan's thread asleep in them:
// a thread kept off its CPU, or a process held by its quota of CPU time,
// is not waiting on a device), the read-ahead starts with
// COLD_THREADS_PER_CPU threads for each CPU the process may use, so that
// many reads wait at once: cold storage answers one read at a time slowly,
// but many at once nearly as fast. A worker that takes a
// small file takes the small files queued after it too, and reads them at
// once through its io_uring ring (posix_ring.cpp), where there is one.
//
// While every file is read ahead (cold, or threads asked for), the window
// also runs across directories: a worker that lists a directory ahead of
// the scan hands out the listings of its subdirectories, first in the
// queue, and starts reading the directory's first files (early_files,
// within EARLY_FILES and EARLY_BYTES). When the scan's search comes to
// that directory, unchanged since, it adopts them as its first jobs.
// Workers take the scan's search's tasks first, then listings, then early
// files. A cold copy of /usr/include took 0.81 to 0.89 of the time of the
// window of one directory at a time, whose reads stopped at each
// directory's end (about 11 files a directory there).
//
// Tried and dropped: preadv2 with RWF_NOWAIT as the test of a warm run (it
// also fails on cached pages that carry the read-ahead mark, and so took
// warm runs for cold); asking the system to read a listed directory's
// files in advance (posix_fadvise), without checksumming them (no gain).
//
// FOLVANE_THREADS=N sets the number of threads from the start; 1 turns the
// read-ahead off (one file at a time, by the scan's own thread, as
// posix_read.cpp reads it).
//
// The machine's limits bound the read-ahead (size_to_limits_locked): the
// limit on open files and the address space left give the most workers,
// the CPUs the process may use the threads of a warm run. What a worker
// could not read for want of descriptors or memory is read again by the
// scan, which, itself short of them, holds the workers still
// (ahead_pause) or ends them (ahead_retire) and tries once more.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix_internal.h"

namespace {

using posix::search;

enum : uint64_t {
    PIECE = 32u << 20,            // a piece of a big file
    WINDOW_FILES = 256,           // files ahead of the scan: reads in flight when cold
    WINDOW_BYTES = 512u << 20,    // bytes ahead of the scan
    READ_SIZE = 256u << 10,       // one read, as posix_read.cpp
    // Threads once reads are found to wait on the device, for each CPU the
    // process may use. 100,000 files of 1 KiB, cold, on two cores:
    // 4 threads 3.60 s, 8 2.58 s, 16 2.58 s, 32 2.80 s, 64 2.77 s; the
    // kernel's own work on the reads then fills both cores (3.3 to 3.8 s
    // of system time).
    COLD_THREADS_PER_CPU = 8,
    MOST_THREADS = 64,            // what FOLVANE_THREADS may ask for
    COLD_SAMPLE = 64,             // tasks looked at together for signs of a cold device
    // Files of directories the scan has not reached, read ahead while every
    // file is read ahead (posix::ahead_start_file).
    EARLY_FILES = 1024,
    EARLY_BYTES = 64u << 20,
};

struct job;

// Other work for the workers (listing a directory ahead of the scan): done
// when no file is waiting.
struct call_task {
    void (*run)(void *);
    void *argument;
    call_task *next;
};

// A piece of a file's bytes: [offset, offset + length).
struct task {
    job *owner;
    uint64_t offset, length;
    uint32_t crc;
    bool ok;
    task *next_queued;
};

// One file's checksum, with its tasks and its path in the same allocation.
struct job {
    char *path;
    find_record listed;        // the entry as listed: size, identity
    pthread_mutex_t opening;   // the first of its tasks to run opens the file
    int fd;                    // open while its pieces are read
    int opened;                // 1 open, 0 cannot be opened, -1 not yet tried
    bool retry;                // not read for want of resources: the scan reads it
    task *pieces;
    unsigned piece_count;
    unsigned pieces_left;
    bool done;
    bool dropped;              // nobody will take it: freed once done
    bool adopted;              // read early, now the scan's search's own
    int result;                // 1 read, 0 not
    uint32_t crc;
    size_t index;              // of its entry in the search
    job *next;                 // the following job of the search, in order
};

struct task_queue {
    task *head = nullptr, *tail = nullptr;
};

struct pool_state {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;       // a task was queued, or stop
    pthread_cond_t finished = PTHREAD_COND_INITIALIZER;   // the scan's job is done
    // Tasks of the scan's search, taken first; then the listings ahead
    // (calls); then the tasks of files of directories not reached yet.
    task_queue tasks, early_tasks;
    call_task *calls_head = nullptr, *calls_tail = nullptr;
    unsigned threads_wanted = 1, threads = 0, idle = 0;
    bool asked = false;                  // FOLVANE_THREADS gave the number
    bool active = false;                 // files are read ahead
    bool whole_files = false;            // cold: a file is one task, read in order
    unsigned slow_listings = 0;          // directories whose entries came slowly
    unsigned sampled = 0, slow = 0;      // reads of the current sample, and slow ones
    long sample_waits = 0;               // the scan's waits when the sample began
    long sample_throttled = 0;           // and the times the process was throttled
    unsigned cpus = 1;                   // CPUs the process may use (usable_cpus)
    bool configured = false, started = false, stopping = false, scan_waiting = false;
    // Descriptors: the most threads the limit on open files allows, and
    // the files a worker's ring may open at once (size_to_descriptors).
    unsigned most_threads = MOST_THREADS;
    long spare_descriptors = -1;         // for the workers; -1: no limit found
    size_t ring_batch = posix::RING_BATCH;
    // The scan holds the workers still (ahead_pause): none starts a task
    // or call; `working` counts those under way.
    unsigned paused = 0, working = 0;
    pthread_cond_t quiet = PTHREAD_COND_INITIALIZER;   // working came to 0
    // The workers end for good (ahead_retire); `gone` tells the last has.
    bool retiring = false;
    pthread_cond_t gone = PTHREAD_COND_INITIALIZER;
    const crc_engine_calls *engine = nullptr;
    // The search whose files are ahead, and its jobs, oldest first.
    search *owner = nullptr;
    job *oldest = nullptr, *newest = nullptr;
    unsigned files_ahead = 0;
    uint64_t bytes_ahead = 0;
    // Files read ahead for directories the scan has not reached.
    unsigned early_files = 0;
    uint64_t early_bytes = 0;
};

pool_state pool;

// pool.active, for a look without the lock.
std::atomic<bool> reading_all{false};

// Opens the job's file, once, by whichever of its tasks comes first.
bool open_job(job *j)
{
    pthread_mutex_lock(&j->opening);
    if (j->opened < 0) {
        struct stat st;
        j->fd = posix::open_listed_file(j->path, &j->listed, &st);
        j->opened = j->fd >= 0;
        j->retry = j->fd < 0 && posix::for_want_of_resources(errno);
#ifdef POSIX_FADV_SEQUENTIAL
        if (j->opened && j->listed.size > READ_SIZE)
            posix_fadvise(j->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    }
    bool open = j->opened == 1;
    pthread_mutex_unlock(&j->opening);
    return open;
}

void start_threads_locked();

// Reads wait on the device: every file is read ahead, on
// COLD_THREADS_PER_CPU threads a CPU, each file whole and in order (pieces of one file read at once
// from a cold disk took longer than the file read straight through).
void go_cold_locked()
{
    pool.threads_wanted = COLD_THREADS_PER_CPU * pool.cpus;
    pool.active = true;
    reading_all.store(true, std::memory_order_relaxed);
    pool.whole_files = true;
    start_threads_locked();
}

// Takes one read of the scan's thread into the sample. Cached, a small
// file takes a few microseconds and memory gives over a gigabyte a second;
// a device read takes a hundred microseconds or more, and the thread sleeps
// until the device answers. When most reads of a sample are that slow, and
// the thread slept for most of them, reads wait on the device: the
// read-ahead starts, with COLD_THREADS_PER_CPU threads a CPU. (A busy
// machine makes a few reads slow too; most, it does not. A thread that was
// taken off its CPU, by other work or by a quota on CPU time, did not sleep.)
void sample_locked(double seconds, uint64_t bytes)
{
    if (pool.asked || pool.active)
        return;
    if (pool.sampled == 0) {
        pool.sample_waits = posix::thread_waits();
        pool.sample_throttled = posix::times_throttled();
    }
    pool.slow += seconds > 15e-6 + (double)bytes / 1e9;
    if (++pool.sampled < COLD_SAMPLE)
        return;
    if (pool.slow * 4 >= COLD_SAMPLE * 3 &&
        (posix::thread_waits() - pool.sample_waits) * 2 >= pool.slow &&
        posix::times_throttled() == pool.sample_throttled)
        go_cold_locked();
    pool.sampled = pool.slow = 0;
}

void free_job(job *j);

// Counts task `t` done, with its piece's CRC (or failure) in it, and
// finishes its job once every piece is done.
void finish_task_locked(task *t)
{
    job *j = t->owner;
    if (--j->pieces_left == 0) {
        bool all = j->opened == 1;
        uint32_t crc = 0;
        for (unsigned i = 0; i < j->piece_count && all; i++) {
            all = j->pieces[i].ok;
            crc = i == 0 ? j->pieces[i].crc
                         : pool.engine->combine(crc, j->pieces[i].crc, j->pieces[i].length);
        }
        if (j->fd >= 0)
            close(j->fd);
        j->fd = -1;
        j->result = all;
        j->crc = all ? crc : 0;
        j->done = true;
        if (j->dropped)
            free_job(j);
        else if (pool.scan_waiting && j == pool.oldest)
            pthread_cond_signal(&pool.finished);
    }
}

// Runs one task outside the lock; reports its end under the lock.
void run_task(task *t, unsigned char *buffer)
{
    job *j = t->owner;
    t->ok = open_job(j) && posix::checksum_range(j->fd, t->offset, t->length, pool.engine->update,
                                                 buffer, READ_SIZE, &t->crc);
    pthread_mutex_lock(&pool.lock);
    finish_task_locked(t);
    pthread_mutex_unlock(&pool.lock);
}

// Whether task `t` is a small file read whole, which a ring can take with
// others.
bool for_ring(const task *t)
{
    return t->owner->piece_count == 1 && t->length <= posix::RING_FILE_MOST;
}

// Reads the small files of `batch` through this worker's ring, or one by
// one where there is no ring.
void run_batch(posix::ring *ring, task **batch, size_t count, unsigned char *buffer)
{
    posix::ring_file files[posix::RING_BATCH];
    for (size_t i = 0; i < count; i++) {
        files[i].path = batch[i]->owner->path;
        files[i].listed = &batch[i]->owner->listed;
    }
    if (!posix::ring_checksum(ring, files, count, pool.engine->update)) {
        for (size_t i = 0; i < count; i++)
            run_task(batch[i], buffer);
        return;
    }
    for (size_t i = 0; i < count; i++) {
        // The job is this worker's alone: its one piece was taken off the
        // queue, and the ring opened and closed its file.
        batch[i]->owner->opened = files[i].ok;
        batch[i]->owner->retry = files[i].retry;
        batch[i]->ok = files[i].ok;
        batch[i]->crc = files[i].crc;
    }
    pthread_mutex_lock(&pool.lock);
    for (size_t i = 0; i < count; i++)
        finish_task_locked(batch[i]);
    pthread_mutex_unlock(&pool.lock);
}

// Takes the first item off a queue kept as head, tail and a link field.
template <typename T>
T *take_first(T **head, T **tail, T *T::*link)
{
    T *first = *head;
    if (first) {
        *head = first->*link;
        if (!*head)
            *tail = nullptr;
    }
    return first;
}

// Puts `item` at the end of a queue kept as head, tail and a link field.
template <typename T>
void append(T **head, T **tail, T *item, T *T::*link)
{
    item->*link = nullptr;
    if (*tail)
        (*tail)->*link = item;
    else
        *head = item;
    *tail = item;
}

task *take_task_locked(task_queue *q)
{
    return take_first(&q->head, &q->tail, &task::next_queued);
}

call_task *take_call_locked()
{
    return take_first(&pool.calls_head, &pool.calls_tail, &call_task::next);
}

// Whether a worker may start something now: work is queued and the scan
// does not hold the workers still.
bool may_work_locked()
{
    return !pool.stopping && !pool.retiring && pool.paused == 0;
}

void *worker(void *)
{
    // What a worker uses is its own, on the heap, and given back when it
    // ends; without its buffer it lists directories but reads no file.
    unsigned char *buffer = (unsigned char *)malloc(READ_SIZE);
    posix::ring *ring = nullptr;
    bool ring_tried = false;
    pthread_mutex_lock(&pool.lock);
    while (!pool.stopping && !pool.retiring) {
        task_queue *from = &pool.tasks;
        task *t = nullptr;
        call_task *c = nullptr;
        if (may_work_locked()) {
            t = buffer ? take_task_locked(from) : nullptr;
            c = t ? nullptr : take_call_locked();
            if (!t && !c && buffer) {
                from = &pool.early_tasks;
                t = take_task_locked(from);
            }
        }
        if (!t && !c) {
            pool.idle++;
            pthread_cond_wait(&pool.work, &pool.lock);
            pool.idle--;
            continue;
        }
        pool.working++;
        task *batch[posix::RING_BATCH];
        size_t count = 0;
        if (t && for_ring(t) && !ring_tried) {
            ring_tried = true;
            pthread_mutex_unlock(&pool.lock);
            ring = posix::ring_open();
            pthread_mutex_lock(&pool.lock);
        }
        if (t && for_ring(t) && posix::ring_usable(ring)) {
            // The small files queued after it go into the same batch.
            batch[count++] = t;
            while (count < pool.ring_batch && from->head && for_ring(from->head))
                batch[count++] = take_task_locked(from);
        }
        pthread_mutex_unlock(&pool.lock);
        if (count > 0) {
            run_batch(ring, batch, count, buffer);
        } else if (t) {
            run_task(t, buffer);
        } else {
            c->run(c->argument);
            free(c);
        }
        pthread_mutex_lock(&pool.lock);
        if (--pool.working == 0 && pool.paused > 0)
            pthread_cond_broadcast(&pool.quiet);
    }
    if (--pool.threads == 0)
        pthread_cond_broadcast(&pool.gone);
    pthread_mutex_unlock(&pool.lock);
    posix::ring_close(ring);
    free(buffer);
    return nullptr;
}

// Starts workers up to the number wanted, the scan's thread counting as
// one; where a thread cannot be had (a limit on processes or memory), the
// ones there do the work.
void start_threads_locked()
{
    if (pool.threads_wanted > pool.most_threads)
        pool.threads_wanted = pool.most_threads;
    while (pool.threads + 1 < pool.threads_wanted) {
        pthread_attr_t attr;
        pthread_t thread;
        if (pthread_attr_init(&attr) != 0)
            return;
        pthread_attr_setstacksize(&attr, 256u << 10);   // a worker keeps its buffer on the heap
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        bool started = pthread_create(&thread, &attr, worker, nullptr) == 0;
        pthread_attr_destroy(&attr);
        if (!started) {
            pool.threads_wanted = pool.threads + 1;
            return;
        }
        pool.threads++;
    }
    // The descriptors the workers may have, shared among them: a worker's
    // ring holds one, a listing two, and a batch of small files the rest.
    if (pool.spare_descriptors >= 0 && pool.threads > 0) {
        long each = pool.spare_descriptors / (long)pool.threads;
        pool.ring_batch = each - 1 >= (long)posix::RING_BATCH ? (size_t)posix::RING_BATCH
                          : each - 1 >= 1                     ? (size_t)(each - 1)
                                                              : 1;
    }
}

void queue_locked(task *t, task_queue *q = &pool.tasks)
{
    append(&q->head, &q->tail, t, &task::next_queued);
    if (pool.idle > 0)
        pthread_cond_signal(&pool.work);
}

// A job for the entry `e` named `name` in directory `dir` (ending with '/'),
// or null when there is no memory for it. Where search `s` is given, the
// file is opened in its directory.
job *make_job(const search *s, const char *dir, const char *name, const posix::entry &e)
{
    size_t dir_length = strlen(dir), name_length = strlen(name);
    uint64_t size = e.size;
    unsigned pieces = size <= PIECE || pool.whole_files ? 1 : (unsigned)((size + PIECE - 1) / PIECE);
    job *j = (job *)calloc(1, sizeof(job) + pieces * sizeof(task) + dir_length + name_length + 1);
    if (!j)
        return nullptr;
    j->pieces = (task *)(j + 1);
    j->path = (char *)(j->pieces + pieces);
    memcpy(j->path, dir, dir_length);
    memcpy(j->path + dir_length, name, name_length + 1);
    j->listed.search = (void *)s;
    j->listed.size = e.size;
    j->listed.device = e.device;
    j->listed.inode = e.inode;
    j->fd = -1;
    j->opened = -1;
    pthread_mutex_init(&j->opening, nullptr);
    j->piece_count = j->pieces_left = pieces;
    for (unsigned i = 0; i < pieces; i++) {
        j->pieces[i].owner = j;
        j->pieces[i].offset = (uint64_t)i * PIECE;
        j->pieces[i].length = i + 1 < pieces ? (uint64_t)PIECE : size - (uint64_t)i * PIECE;
    }
    return j;
}

// A job for entry `e` of search `s`.
job *make_job(const search *s, const posix::entry &e)
{
    return make_job(s, s->dir, s->names + e.name, e);
}

// Hands the next entries of the search to the workers while the window has
// room.
void fill_window_locked(search *s)
{
    while (s->ahead < s->count &&
           (pool.files_ahead == 0 ||
            (pool.files_ahead < WINDOW_FILES && pool.bytes_ahead < WINDOW_BYTES))) {
        job *j = make_job(s, s->entries[s->ahead]);
        if (!j)
            return;   // the scan reads the rest itself
        j->index = s->ahead;
        for (unsigned i = 0; i < j->piece_count; i++)
            queue_locked(&j->pieces[i]);
        if (pool.newest)
            pool.newest->next = j;
        else
            pool.oldest = j;
        pool.newest = j;
        pool.files_ahead++;
        pool.bytes_ahead += j->listed.size;
        s->ahead++;
    }
}

void free_job(job *j)
{
    pthread_mutex_destroy(&j->opening);
    free(j);
}

// The first queued task of job `j`, taken off the queue, or null.
task *take_task_of_locked(const job *j)
{
    task **link = &pool.tasks.head, *previous = nullptr;
    for (task *t = pool.tasks.head; t; previous = t, link = &t->next_queued, t = t->next_queued) {
        if (t->owner != j)
            continue;
        *link = t->next_queued;
        if (pool.tasks.tail == t)
            pool.tasks.tail = previous;
        return t;
    }
    return nullptr;
}

// Takes the oldest job off the window once it is done. The scan's thread
// helps with that job's own pieces, never with a later file, whose read
// might keep it waiting while the report could go on.
job *wait_oldest_locked(unsigned char *buffer)
{
    job *j = pool.oldest;
    while (!j->done) {
        task *t = take_task_of_locked(j);
        if (t) {
            pthread_mutex_unlock(&pool.lock);
            run_task(t, buffer);
            pthread_mutex_lock(&pool.lock);
            continue;
        }
        pool.scan_waiting = true;
        pthread_cond_wait(&pool.finished, &pool.lock);
        pool.scan_waiting = false;
    }
    pool.oldest = j->next;
    if (!pool.oldest)
        pool.newest = nullptr;
    pool.files_ahead--;
    pool.bytes_ahead -= j->listed.size;
    return j;
}

// Tells whether the listed file's pages are in memory, by reads that may not
// wait (preadv2 with RWF_NOWAIT) at its start, middle and end. Such a read
// also fails on cached pages that carry the read-ahead mark: then the file
// is taken for cold and read straight through, which costs little.
bool is_cached(const char *path, const find_record *listed)
{
#if defined(RWF_NOWAIT)
    struct stat st;
    int fd = posix::open_listed_file(path, listed, &st);
    if (fd < 0)
        return false;
    char probe[4096];
    bool cached = true;
    const uint64_t size = listed->size;
    const uint64_t offsets[] = {0, size / 2, size - sizeof probe};
    for (uint64_t at : offsets) {
        struct iovec v = {probe, sizeof probe};
        if (preadv2(fd, &v, 1, (off_t)at, RWF_NOWAIT) <= 0) {
            cached = false;
            break;
        }
    }
    close(fd);
    return cached;
#else
    (void)path;
    (void)listed;
    return true;
#endif
}

// FOLVANE_THREADS=N: N threads, the scan's own included, from the start and
// no more (1: none ahead). Otherwise files are read by the scan alone, as
// fast as any thread when they are cached, until its reads are found to
// wait on the device.
// Sizes the read-ahead to the limits it finds. Open files: the scan's
// thread keeps SCAN_DESCRIPTORS for itself (its output, the directory it
// holds and the next one, the file it reads), the descriptors already
// open stay, and each worker needs WORKER_DESCRIPTORS at least (its ring
// and a listing). Memory (a limit on address space): the workers take at
// most half of what is left, WORKER_MEMORY each (stack, buffer, ring and
// the jobs in flight), so that the scan always has the other half. Under
// small limits there are fewer workers, or none.
void size_to_limits_locked()
{
    enum : long {
        SCAN_DESCRIPTORS = 8,
        WORKER_DESCRIPTORS = 3,
        COUNTED_MOST = 1024,
        WORKER_MEMORY = 1l << 20,
    };
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        long most = limit.rlim_cur > (rlim_t)COUNTED_MOST ? COUNTED_MOST : (long)limit.rlim_cur;
        long open_now = 0;
        for (int fd = 0; fd < most; fd++)
            open_now += fcntl(fd, F_GETFD) >= 0;
        long spare = (long)limit.rlim_cur - open_now - SCAN_DESCRIPTORS;
        pool.spare_descriptors = spare < 0 ? 0 : spare;
        long workers = pool.spare_descriptors / WORKER_DESCRIPTORS;
        if (workers + 1 < (long)pool.most_threads)
            pool.most_threads = (unsigned)(workers + 1);
    }
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // The address space in use now: the first number of statm, in pages.
        long pages = -1;
        int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char text[64];
            ssize_t n = read(fd, text, sizeof text - 1);
            if (n > 0) {
                text[n] = '\0';
                pages = strtol(text, nullptr, 10);
            }
            close(fd);
        }
        long used = pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
        long left = used < 0 || (long)limit.rlim_cur < used ? 0 : (long)limit.rlim_cur - used;
        long workers = left / 2 / WORKER_MEMORY;
        if (workers + 1 < (long)pool.most_threads)
            pool.most_threads = (unsigned)(workers + 1);
    }
}

// Reads the number at the start of the file `path`, or -1.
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

// The CPUs the process may use: those online, as far as its affinity
// allows them and a quota on its CPU time gives it.
unsigned usable_cpus()
{
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0 &&
        CPU_COUNT(&set) < cpus)
        cpus = CPU_COUNT(&set);
    long quota = quota_cpus();
    if (quota > 0 && quota < cpus)
        cpus = quota;
    return cpus < 1 ? 1u : cpus > (long)MOST_THREADS ? (unsigned)MOST_THREADS : (unsigned)cpus;
}

void choose_threads_locked()
{
    if (pool.configured)
        return;
    pool.configured = true;
    size_to_limits_locked();
    pool.cpus = usable_cpus();
    const char *text = getenv("FOLVANE_THREADS");
    if (text && *text) {
        char *end;
        long n = strtol(text, &end, 10);
        if (*end == '\0' && n >= 1) {
            pool.asked = true;
            pool.threads_wanted = n > (long)pool.most_threads ? pool.most_threads : (unsigned)n;
            pool.active = pool.threads_wanted > 1;
            reading_all.store(pool.active, std::memory_order_relaxed);
            return;
        }
    }
    pool.threads_wanted = pool.cpus > pool.most_threads ? pool.most_threads : pool.cpus;
}

// The scan's own buffer for the tasks it runs while it waits.
unsigned char *scan_buffer()
{
    static unsigned char *buffer = (unsigned char *)malloc(READ_SIZE);
    return buffer;
}

}  // namespace

namespace posix {

void ahead_forget(search *s)
{
    pthread_mutex_lock(&pool.lock);
    if (pool.owner == s) {
        // Let what was handed out finish, then drop it: its tasks point
        // into the jobs.
        while (pool.oldest)
            free_job(wait_oldest_locked(scan_buffer()));
        pool.owner = nullptr;
    }
    pthread_mutex_unlock(&pool.lock);
}

void ahead_note_listing(double seconds, size_t entries, long waits, bool throttled)
{
    // Cached, an entry is examined in a microsecond or two; from a cold
    // disk, its inode is read first, and the thread sleeps until it comes.
    // Two directories of that pace, with such waits, tell; a listing made
    // slow by the thread being taken off its CPU, by other work or by its
    // quota of CPU time, does not.
    if (entries < 16 || seconds / (double)entries < 8e-6 || waits < 1 || throttled)
        return;
    pthread_mutex_lock(&pool.lock);
    choose_threads_locked();
    if (!pool.asked && !pool.active && ++pool.slow_listings >= 2)
        go_cold_locked();
    pthread_mutex_unlock(&pool.lock);
}

void ahead_note_read(double seconds, uint64_t bytes)
{
    pthread_mutex_lock(&pool.lock);
    choose_threads_locked();
    sample_locked(seconds, bytes);
    pthread_mutex_unlock(&pool.lock);
}

bool ahead_call(void (*run)(void *), void *argument, bool first)
{
    pthread_mutex_lock(&pool.lock);
    choose_threads_locked();
    call_task *c = nullptr;
    if (pool.threads_wanted > 1 && !pool.stopping &&
        (c = (call_task *)malloc(sizeof(call_task))) != nullptr) {
        start_threads_locked();
        c->run = run;
        c->argument = argument;
        if (first) {
            c->next = pool.calls_head;
            pool.calls_head = c;
            if (!pool.calls_tail)
                pool.calls_tail = c;
        } else {
            append(&pool.calls_head, &pool.calls_tail, c, &call_task::next);
        }
        if (pool.idle > 0)
            pthread_cond_signal(&pool.work);
    }
    bool queued = c != nullptr && pool.threads > 0;
    if (c && !queued) {   // no worker could be started: nobody would run it
        take_call_locked();
        free(c);
    }
    pthread_mutex_unlock(&pool.lock);
    return queued;
}

long times_throttled()
{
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

long thread_waits()
{
#if defined(RUSAGE_THREAD)
    struct rusage usage;
    if (getrusage(RUSAGE_THREAD, &usage) == 0)
        return usage.ru_nvcsw;
#endif
    return 1l << 40;   // unknown: every slow read counts as a wait
}

void ahead_pause()
{
    pthread_mutex_lock(&pool.lock);
    pool.paused++;
    while (pool.working > 0)
        pthread_cond_wait(&pool.quiet, &pool.lock);
    pthread_mutex_unlock(&pool.lock);
}

void ahead_retire()
{
    pthread_mutex_lock(&pool.lock);
    choose_threads_locked();
    pool.most_threads = 1;
    pool.threads_wanted = 1;
    call_task *calls = nullptr;
    if (pool.threads > 0) {
        pool.retiring = true;
        pthread_cond_broadcast(&pool.work);
        while (pool.threads > 0)
            pthread_cond_wait(&pool.gone, &pool.lock);
        pool.retiring = false;
    }
    // The calls no worker will run now are run here, in order; the scan
    // runs the queued pieces of the files it waits for itself.
    calls = pool.calls_head;
    pool.calls_head = pool.calls_tail = nullptr;
    pthread_mutex_unlock(&pool.lock);
    while (calls) {
        call_task *next = calls->next;
        calls->run(calls->argument);
        free(calls);
        calls = next;
    }
}

void ahead_resume()
{
    pthread_mutex_lock(&pool.lock);
    if (--pool.paused == 0 && pool.idle > 0)
        pthread_cond_broadcast(&pool.work);
    pthread_mutex_unlock(&pool.lock);
}

bool ahead_reads_all()
{
    return reading_all.load(std::memory_order_relaxed);
}

void ahead_stop()
{
    pthread_mutex_lock(&pool.lock);
    pool.stopping = true;
    while (call_task *c = take_call_locked())
        free(c);
    pthread_cond_broadcast(&pool.work);
    pthread_mutex_unlock(&pool.lock);
}

struct early_files {
    job *first, *last;
    unsigned count;
    uint64_t bytes;
};

bool ahead_start_file(early_files **files, const char *dir, const char *name, const entry &e)
{
    pthread_mutex_lock(&pool.lock);
    job *j = nullptr;
    // The checksum engine is known once the scan has asked for a file.
    if (pool.active && pool.engine && !pool.stopping && pool.threads > 0 &&
        pool.early_files < EARLY_FILES &&
        pool.early_bytes + e.size <= EARLY_BYTES &&
        (*files || (*files = (early_files *)calloc(1, sizeof(early_files))) != nullptr) &&
        (j = make_job(nullptr, dir, name, e)) != nullptr) {
        for (unsigned i = 0; i < j->piece_count; i++)
            queue_locked(&j->pieces[i], &pool.early_tasks);
        early_files *f = *files;
        j->index = f->count;   // the search will find them first, in order
        if (f->last)
            f->last->next = j;
        else
            f->first = j;
        f->last = j;
        f->count++;
        f->bytes += e.size;
        pool.early_files++;
        pool.early_bytes += e.size;
    }
    pthread_mutex_unlock(&pool.lock);
    return j != nullptr;
}

namespace {

// Goes through the queued tasks of early files in order, putting each at
// the end of the queue `where(task)` names, or leaving it out where that
// is null.
template <typename Where>
void sort_early_tasks_locked(Where where)
{
    task *t = pool.early_tasks.head;
    pool.early_tasks = task_queue();
    for (task *next; t; t = next) {
        next = t->next_queued;
        if (task_queue *q = where(t))
            append(&q->head, &q->tail, t, &task::next_queued);
    }
}

void drop_locked(early_files *f)
{
    pool.early_files -= f->count;
    pool.early_bytes -= f->bytes;
    for (job *j = f->first; j; j = j->next)
        j->dropped = true;
    // Their pieces not started yet are not read.
    sort_early_tasks_locked([](task *t) -> task_queue * {
        if (!t->owner->dropped)
            return &pool.early_tasks;
        t->owner->pieces_left--;
        return nullptr;
    });
    for (job *j = f->first, *next; j; j = next) {
        next = j->next;
        if (!j->done && j->pieces_left == 0 && j->fd >= 0)
            close(j->fd);   // opened by a piece that has finished
        if (j->done || j->pieces_left == 0)
            free_job(j);   // otherwise freed by the worker that finishes its last piece
    }
    free(f);
}

}  // namespace

void ahead_drop(early_files *files)
{
    if (!files)
        return;
    pthread_mutex_lock(&pool.lock);
    drop_locked(files);
    pthread_mutex_unlock(&pool.lock);
}

void ahead_adopt(search *s, early_files *files)
{
    if (!files)
        return;
    pthread_mutex_lock(&pool.lock);
    if (pool.oldest || files->count > s->count) {
        drop_locked(files);   // not the window's next files after all
    } else {
        pool.early_files -= files->count;
        pool.early_bytes -= files->bytes;
        pool.owner = s;
        pool.oldest = files->first;
        pool.newest = files->last;
        pool.files_ahead = files->count;
        pool.bytes_ahead = files->bytes;
        s->ahead = files->count;
        free(files);
        // Their tasks not started yet go with the search's own.
        for (job *j = pool.oldest; j; j = j->next)
            j->adopted = true;
        sort_early_tasks_locked([](task *t) {
            return t->owner->adopted ? &pool.tasks : &pool.early_tasks;
        });
    }
    pthread_mutex_unlock(&pool.lock);
}

}  // namespace posix

int file_crc_ahead(const char *path, const find_record *listed, const crc_engine_calls *engine,
                   uint32_t *crc)
{
    search *s = (search *)listed->search;
    if (!s)
        return -1;
    pthread_mutex_lock(&pool.lock);
    if (!pool.started) {
        pool.started = true;
        pool.engine = engine;
        choose_threads_locked();
        start_threads_locked();
    }
    if (pool.threads_wanted <= 1 || !scan_buffer() ||
        (!pool.active && listed->size <= PIECE)) {
        pthread_mutex_unlock(&pool.lock);
        return -1;
    }
    if (!pool.active && !is_cached(path, listed)) {
        pthread_mutex_unlock(&pool.lock);
        return -1;   // read straight through: pieces read at once from a cold disk were slower
    }
    if (!pool.active) {
        // A cached file bigger than a piece: its pieces are checksummed by
        // every core at once (a file of 1 GiB: 0.60 of the time on two).
        job *j = s->next > 0 ? make_job(s, s->entries[s->next - 1]) : nullptr;
        if (j)
            j->index = s->next - 1;
        if (!j || pool.oldest) {
            if (j)
                free_job(j);
            pthread_mutex_unlock(&pool.lock);
            return -1;
        }
        for (unsigned i = 0; i < j->piece_count; i++)
            queue_locked(&j->pieces[i]);
        pool.oldest = pool.newest = j;
        pool.files_ahead = 1;
        pool.bytes_ahead = j->listed.size;
        j = wait_oldest_locked(scan_buffer());
        pthread_mutex_unlock(&pool.lock);
        int result = j->result;
        *crc = j->crc;
        posix::progress_file(listed->size);
        free_job(j);
        return result;
    }
    if (pool.owner != s) {
        // A new search: its first file is the one asked for.
        while (pool.oldest)
            free_job(wait_oldest_locked(scan_buffer()));
        pool.owner = s;
        s->ahead = s->next - 1;
    }
    // Files the scan went past without asking for them (a path too long to
    // make) leave the window.
    while (pool.oldest && pool.oldest->index + 1 < s->next)
        free_job(wait_oldest_locked(scan_buffer()));
    fill_window_locked(s);
    if (!pool.oldest || strcmp(pool.oldest->path, path) != 0 ||
        pool.oldest->listed.size != listed->size || pool.oldest->listed.inode != listed->inode ||
        pool.oldest->listed.device != listed->device) {
        pthread_mutex_unlock(&pool.lock);
        return -1;   // not handed out ahead (no memory for it), or not as listed: read it here
    }
    job *j = wait_oldest_locked(scan_buffer());
    fill_window_locked(s);
    pthread_mutex_unlock(&pool.lock);
    if (!j->result && (j->retry || !j->listed.search)) {
        // Not read for want of descriptors or memory, which is the
        // program's problem and not the file's; or read by its path before
        // the scan came to its directory (a directory on the way may have
        // been out of reach for a moment): the scan tries once more, in
        // the directory it holds.
        free_job(j);
        return -1;
    }
    int result = j->result;
    *crc = j->crc;
    posix::progress_file(listed->size);
    free_job(j);
    return result;
}

// The workers, the ordered window of the scan's files, early files, cold
// detection and the one read path.
//
// When the scan asks for the CRC of a file of its search, the next files of
// the search are handed to the workers in order, within a window (files and
// bytes ahead); each request takes the oldest job, waiting for it if need
// be, and tops the window up. While it waits, the scan's thread reads
// pieces of the file it waits for, never a later file's.
//
// A file larger than a piece is cut into pieces checksummed in parallel and
// joined with crc32_combine. Reads are of the listed size exactly, on a
// descriptor that never waits, so that a file that ends sooner or whose
// read would wait is a read error.
//
// Cached files bigger than a piece whose pages are in memory are
// checksummed by every core at once, in pieces (1 GiB on two cores: 0.54
// of the time). Small cached files (SHARED_FILE_MOST) are shared: the scan
// reads the window's files from the front itself, and the workers, when no
// directory waits to be listed ahead of the scan (scan_view.cpp, through
// call), take batches of them from the back, so that the two meet in the
// middle. Handing such files to a worker one at a time, each with its own
// wake-up, did not pay on two cores (100,000 files of 1 KiB: 1.36 of the
// time); a batch costs one wake-up and one lock. Other cached files are
// read by the scan itself.
//
// When most reads of a sample, or the listings of two directories, are
// found to wait on the device (slow, with the scan's thread asleep in them:
// a thread kept off its CPU, or a process held by its quota of CPU time,
// is not waiting on a device), every file is read ahead, with
// COLD_THREADS_PER_CPU threads for each CPU the process may use, so that
// many reads wait at once: cold storage answers one read at a time slowly,
// but many at once nearly as fast. A worker that takes a small file takes
// the small files queued after it too, and reads them at once through its
// ring (fs::ring_read_all), where there is one; where there is none, it
// asks the system for all of their bytes at once and then reads them in
// turn (run_advised_batch).
//
// While every file is read ahead (cold, or threads asked for), the window
// also runs across directories: a worker that lists a directory ahead of
// the scan hands out the listings of its subdirectories, first in the
// queue, and starts reading the directory's first files (early files,
// within EARLY_FILES and EARLY_BYTES). When the scan's search comes to
// that directory, unchanged since, it adopts them as its first jobs.
// Workers take the scan's search's tasks first, then calls, then early
// files. A cold copy of /usr/include took 0.81 to 0.89 of the time of the
// window of one directory at a time, whose reads stopped at each
// directory's end (about 11 files a directory there).
//
// Tried and dropped: preadv2 with RWF_NOWAIT as the test of a warm run (it
// also fails on cached pages that carry the read-ahead mark, and so took
// warm runs for cold); asking the system to read a listed directory's
// files in advance (posix_fadvise), without checksumming them (no gain);
// mapping files (2.2 times the user time of reading them into a buffer
// that stays in the L2 cache, and a SIGBUS to catch).
//
// FOLVANE_THREADS=N sets the number of threads from the start, the scan's
// own included; 1 turns the workers off (one file at a time, by the scan).
//
// The machine's limits bound the workers (size_to_limits_locked): the
// descriptors and the address space left give the most workers, the CPUs
// the process may use the threads of a warm run.
//
// Threads are started with pthread_create, which the MinGW-w64 toolchain
// has too: std::thread reports a thread it cannot start by an exception,
// which this program is built without, and under a limit on processes the
// run must go on with the threads it has.
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <new>

#include "checksum/crc32.h"
#include "checksum/crc32_combine.h"
#include "engine/state.h"
#include "platform/progress.h"

namespace engine {

namespace {

enum : uint64_t {
    // Threads once reads are found to wait on the device, for each CPU the
    // process may use. 100,000 files of 1 KiB, cold, on two cores:
    // 4 threads 3.60 s, 8 2.58 s, 16 2.58 s, 32 2.80 s, 64 2.77 s; the
    // kernel's own work on the reads then fills both cores (3.3 to 3.8 s
    // of system time).
    COLD_THREADS_PER_CPU = 8,
    COLD_SAMPLE = 64,             // reads looked at together for signs of a cold device
    EARLY_FILES = 1024,
    EARLY_BYTES = 64u << 20,
};

// Whether a job's file has been opened.
enum class opening_state : uint8_t { untried, open, failed };

}  // namespace

// A piece of a file's bytes: [offset, offset + length).
struct task {
    job *owner;
    uint64_t offset, length;
    uint32_t crc;
    bool ok;
    task *next_queued;
};

// One file's checksum, with its tasks, its path and its system name in the
// same allocation.
struct job {
    std::mutex opening;        // the first of its tasks to run opens the file
    char *path;                // the directory's text and the name
    size_t name_at;            // where the name begins in `path`
    const void *system_name;   // as listed, or null
    fs::entry listed;          // as listed: size, identity
    // How the file is opened: in the directory the scan's search holds
    // (`held`), or, for a file read early, before the scan holds its
    // directory, by its path.
    bool by_path;
    fs::directory_handle held;
    fs::file_handle file;        // open while its pieces are read (under `opening`)
    opening_state opened;        // under `opening`, then read after the pieces
    bool retry;                  // not read for want of resources: the scan reads it
    task *pieces;
    unsigned piece_count;
    unsigned pieces_left;        // the rest: under engine::lock
    bool done;
    bool dropped;                // nobody will take it: freed once done
    bool adopted;                // read early, now the scan's search's own
    bool ok;                     // all its bytes were read
    uint32_t crc;
    size_t index;                // of its match in the search
    job *next;                   // the following job of the search, in order
};

struct early_files {
    job *first, *last;
    unsigned count;
    uint64_t bytes;
};

namespace {

double now_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Opens the job's file, once, by whichever of its tasks comes first.
bool open_job(job *j)
{
    std::lock_guard<std::mutex> hold(j->opening);
    if (j->opened == opening_state::untried) {
        const char *name = j->path + j->name_at;
        fs::outcome o = j->by_path ? fs::open_file_path(j->path, &j->listed, &j->file, nullptr)
                                   : fs::open_file(j->held, name, j->system_name, j->listed,
                                                   &j->file);
        j->opened = o == fs::outcome::ok ? opening_state::open : opening_state::failed;
        j->retry = fs::for_want_of_resources(o);
        if (o == fs::outcome::ok && j->listed.size > READ_SIZE)
            fs::will_read_sequentially(j->file);
    }
    return j->opened == opening_state::open;
}

void start_threads_locked(engine *e);

// Reads wait on the device: every file is read ahead, on
// COLD_THREADS_PER_CPU threads a CPU, each file whole and in order (pieces
// of one file read at once from a cold disk took longer than the file read
// straight through).
void go_cold_locked(engine *e)
{
    e->threads_wanted = COLD_THREADS_PER_CPU * e->cpus;
    e->active = true;
    e->reading_all.store(true, std::memory_order_relaxed);
    e->whole_files = true;
    start_threads_locked(e);
}

long waits_now(bool *known)
{
    long count = 0;
    *known = fs::thread_waits(&count);
    return count;
}

// Takes one read of the scan's thread into the sample. Cached, a small
// file takes a few microseconds and memory gives over a gigabyte a second;
// a device read takes a hundred microseconds or more, and the thread sleeps
// until the device answers. When most reads of a sample are that slow, and
// the thread slept for most of them, reads wait on the device. (A busy
// machine makes a few reads slow too; most, it does not. A thread that was
// taken off its CPU, by other work or by a quota on CPU time, did not
// sleep.) Where the system cannot count the waits, every slow read counts
// as one.
void sample_locked(engine *e, double seconds, uint64_t bytes)
{
    if (e->rule == threads_rule::asked || e->active)
        return;
    if (e->sampled == 0) {
        e->sample_waits = waits_now(&e->sample_waits_known);
        e->sample_throttled = fs::times_throttled();
    }
    e->slow += seconds > 15e-6 + (double)bytes / 1e9;
    if (++e->sampled < COLD_SAMPLE)
        return;
    bool known;
    long waits = waits_now(&known);
    long slept = known && e->sample_waits_known ? waits - e->sample_waits : (long)e->slow;
    if (e->slow * 4 >= COLD_SAMPLE * 3 && slept * 2 >= (long)e->slow &&
        fs::times_throttled() == e->sample_throttled)
        go_cold_locked(e);
    e->sampled = e->slow = 0;
}

void free_job(job *j)
{
    j->~job();
    free(j);
}

// Counts task `t` done, with its piece's CRC (or failure) in it, and
// finishes its job once every piece is done.
void finish_task_locked(engine *e, task *t)
{
    job *j = t->owner;
    if (--j->pieces_left > 0)
        return;
    bool all = j->opened == opening_state::open;
    uint32_t crc = 0;
    for (unsigned i = 0; i < j->piece_count && all; i++) {
        all = j->pieces[i].ok;
        crc = i == 0 ? j->pieces[i].crc : crc32_combine(crc, j->pieces[i].crc, j->pieces[i].length);
    }
    if (j->opened == opening_state::open)
        fs::close_file(j->file);
    j->file.value = fs::NO_HANDLE;
    j->ok = all;
    j->crc = all ? crc : 0;
    j->done = true;
    if (j->dropped)
        free_job(j);
    else if (e->scan_waiting && j == e->oldest)
        e->finished.notify_one();
}

// Runs one task outside the lock; reports its end under the lock.
void run_task(engine *e, task *t, unsigned char *buffer)
{
    job *j = t->owner;
    t->ok = open_job(j) && checksum_range(j->file, t->offset, t->length, buffer, READ_SIZE, false,
                                          &t->crc) == fs::outcome::ok;
    std::lock_guard<std::mutex> hold(e->lock);
    finish_task_locked(e, t);
}

// Whether task `t` is a small file read whole, which a ring can take with
// others.
bool for_ring(const task *t)
{
    return t->owner->piece_count == 1 && t->length <= fs::RING_FILE_MOST;
}

// A worker's ring and the space its reads go into.
struct worker_ring {
    fs::ring *ring = nullptr;
    unsigned char *space = nullptr;   // RING_BATCH files of RING_FILE_MOST bytes
    bool tried = false;
    bool unadvised = false;   // the system took no advice (run_advised_batch)
};

// Reads the small files of `batch` through the worker's ring, or one by
// one where the ring fails.
void run_batch(engine *e, worker_ring *r, task **batch, size_t count, unsigned char *buffer)
{
    fs::ring_read reads[fs::RING_BATCH];
    size_t opened = 0;
    size_t which[fs::RING_BATCH];
    for (size_t i = 0; i < count; i++) {
        if (!open_job(batch[i]->owner))
            continue;
        reads[opened].file = batch[i]->owner->file;
        reads[opened].buffer = r->space + i * fs::RING_FILE_MOST;
        reads[opened].length = (size_t)batch[i]->length;
        which[opened++] = i;
    }
    if (opened > 0 && !fs::ring_read_all(r->ring, reads, opened)) {
        // What the ring took may still come into its space: that space is
        // never used again, nor freed. The files are read one by one.
        r->space = nullptr;
        for (size_t i = 0; i < count; i++)
            run_task(e, batch[i], buffer);
        return;
    }
    for (size_t i = 0; i < count; i++)
        batch[i]->ok = false;
    for (size_t k = 0; k < opened; k++) {
        task *t = batch[which[k]];
        t->ok = reads[k].ok;
        if (t->ok)
            t->crc = crc32_update(reads[k].buffer, reads[k].length, 0);
    }
    std::lock_guard<std::mutex> hold(e->lock);
    for (size_t i = 0; i < count; i++)
        finish_task_locked(e, batch[i]);
}

// Reads the small files of `batch` where there is no ring: each opened and
// its bytes asked of the device at once (fs::will_need), then each read in
// turn; the reads after the first then mostly find their bytes come. One
// thread keeps a batch of reads at the device, as a ring does, and sleeps
// about once a batch rather than once a file. Returns false where the
// system took no such advice: the thread then reads one file at a time, so
// that as many reads are at the device as there are threads.
bool run_advised_batch(engine *e, task **batch, size_t count, unsigned char *buffer)
{
    bool opened[fs::RING_BATCH];
    bool advised = true;
    for (size_t i = 0; i < count; i++) {
        opened[i] = open_job(batch[i]->owner);
        if (opened[i] && batch[i]->length > 0 && advised)
            advised = fs::will_need(batch[i]->owner->file, batch[i]->length);
    }
    for (size_t i = 0; i < count; i++) {
        task *t = batch[i];
        t->ok = opened[i] && checksum_range(t->owner->file, t->offset, t->length, buffer,
                                            READ_SIZE, false, &t->crc) == fs::outcome::ok;
    }
    std::lock_guard<std::mutex> hold(e->lock);
    for (size_t i = 0; i < count; i++)
        finish_task_locked(e, batch[i]);
    return advised;
}

// Cached small files are shared between the scan and the workers: the scan
// reads the window's files from the front, in order, as it reports them,
// and a worker takes the last SHARED_BATCH queued from the back, so that
// the two meet in the middle and neither waits for the other but there.
// The workers are told only once a batch is there for them and SHARED_KEEP
// more for the scan: a thread woken for each file cost more than the read
// (handing cached files to a worker one at a time took 1.36 times as long).
// The workers list directories ahead first: the scan needs those sooner.
enum : size_t { SHARED_BATCH = 16, SHARED_KEEP = 8, SHARED_FILE_MOST = 64u << 10 };

// Takes the last tasks of the shared queue, leaving SHARED_KEEP for the
// scan, into `batch` (SHARED_BATCH at most), in order; returns how many.
size_t take_shared_batch_locked(engine *e, task **batch)
{
    if (e->shared_queued <= SHARED_KEEP)
        return 0;
    size_t take = e->shared_queued - SHARED_KEEP;
    if (take > SHARED_BATCH)
        take = SHARED_BATCH;
    size_t skip = e->shared_queued - take;
    task **link = &e->shared_tasks.head, *previous = nullptr;
    for (size_t i = 0; i < skip; i++) {
        previous = *link;
        link = &previous->next_queued;
    }
    size_t count = 0;
    for (task *t = *link; t; t = t->next_queued)
        batch[count++] = t;
    *link = nullptr;
    e->shared_tasks.tail = previous;
    if (!previous)
        e->shared_tasks.head = nullptr;
    e->shared_queued -= count;
    return count;
}

// Reads a batch taken from the back of the shared queue, one file after
// the other, and tells their ends at once.
void run_shared_batch(engine *e, task **batch, size_t count, unsigned char *buffer)
{
    for (size_t i = 0; i < count; i++) {
        task *t = batch[i];
        t->ok = open_job(t->owner) && checksum_range(t->owner->file, t->offset, t->length, buffer,
                                                     READ_SIZE, false, &t->crc) == fs::outcome::ok;
    }
    std::lock_guard<std::mutex> hold(e->lock);
    for (size_t i = 0; i < count; i++)
        finish_task_locked(e, batch[i]);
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

call_task *take_call_locked(engine *e)
{
    return take_first(&e->calls_head, &e->calls_tail, &call_task::next);
}

// Whether a worker may start something now: the engine is not ending and
// the scan does not hold the workers still.
bool may_work_locked(const engine *e)
{
    return !e->stopping && !e->retiring && e->paused == 0;
}

struct worker_start {
    engine *e;
};

void *worker(void *argument)
{
    engine *e = (engine *)argument;
    // What a worker uses is its own, on the heap, and given back when it
    // ends; without its buffer it lists directories but reads no file.
    unsigned char *buffer = (unsigned char *)malloc(READ_SIZE);
    worker_ring ring;
    std::unique_lock<std::mutex> hold(e->lock);
    while (!e->stopping && !e->retiring) {
        task_queue *from = &e->tasks;
        task *t = nullptr;
        call_task *c = nullptr;
        if (may_work_locked(e)) {
            t = buffer ? take_task_locked(from) : nullptr;
            c = t ? nullptr : take_call_locked(e);
            if (!t && !c && buffer) {
                from = &e->early_tasks;
                t = take_task_locked(from);
            }
        }
        task *shared[SHARED_BATCH];
        size_t shared_count = t || c || !buffer || !may_work_locked(e)
                                  ? 0
                                  : take_shared_batch_locked(e, shared);
        if (shared_count > 0) {
            e->working++;
            hold.unlock();
            run_shared_batch(e, shared, shared_count, buffer);
            hold.lock();
            if (--e->working == 0 && e->paused > 0)
                e->quiet.notify_all();
            continue;
        }
        if (!t && !c) {
            e->idle++;
            e->work.wait(hold);
            e->idle--;
            continue;
        }
        e->working++;
        task *batch[fs::RING_BATCH];
        size_t count = 0;
        if (t && for_ring(t) && !ring.tried) {
            ring.tried = true;
            hold.unlock();
            ring.ring = fs::ring_open();
            if (ring.ring)
                ring.space = (unsigned char *)malloc(fs::RING_BATCH * fs::RING_FILE_MOST);
            hold.lock();
        }
        bool ringed = ring.ring && ring.space;
        if (t && for_ring(t) && (ringed || (e->whole_files && !ring.unadvised))) {
            // The small files queued after it go into the same batch: read
            // through the ring, or, without one, once reads wait on the
            // device, asked of it together.
            batch[count++] = t;
            while (count < e->ring_batch && from->head && for_ring(from->head))
                batch[count++] = take_task_locked(from);
        }
        hold.unlock();
        if (count > 0 && ringed)
            run_batch(e, &ring, batch, count, buffer);
        else if (count > 0)
            ring.unadvised = !run_advised_batch(e, batch, count, buffer);
        else if (t)
            run_task(e, t, buffer);
        else {
            c->run(c->argument);
            free(c);
        }
        hold.lock();
        if (--e->working == 0 && e->paused > 0)
            e->quiet.notify_all();
    }
    e->threads--;
    e->gone.notify_all();
    hold.unlock();
    fs::ring_close(ring.ring);
    free(ring.space);
    free(buffer);
    return nullptr;
}

// Starts workers up to the number wanted, the scan's thread counting as
// one; where a thread cannot be had (a limit on processes or memory), the
// ones there do the work.
void start_threads_locked(engine *e)
{
    if (e->threads_wanted > e->most_threads)
        e->threads_wanted = e->most_threads;
    while (e->threads + 1 < e->threads_wanted) {
        unsigned slot = 0;
        while (slot < MOST_THREADS && e->joinable[slot])
            slot++;
        pthread_attr_t attr;
        if (slot == MOST_THREADS || pthread_attr_init(&attr) != 0)
            return;
        pthread_attr_setstacksize(&attr, 256u << 10);   // a worker keeps its buffer on the heap
        bool started = pthread_create(&e->workers[slot], &attr, worker, e) == 0;
        pthread_attr_destroy(&attr);
        if (!started) {
            e->threads_wanted = e->threads + 1;
            return;
        }
        e->joinable[slot] = true;
        e->threads++;
    }
    // The descriptors the workers may have, shared among them: a worker's
    // ring holds one, a listing two, and a batch of small files the rest.
    if (e->spare_descriptors >= 0 && e->threads > 0) {
        long each = e->spare_descriptors / (long)e->threads;
        e->ring_batch = each - 1 >= (long)fs::RING_BATCH ? (size_t)fs::RING_BATCH
                        : each - 1 >= 1                   ? (size_t)(each - 1)
                                                          : 1;
    }
}

// Joins the workers that have ended (after retire or at the end); the
// lock is not held.
void join_workers(engine *e)
{
    for (unsigned slot = 0; slot < MOST_THREADS; slot++)
        if (e->joinable[slot]) {
            pthread_join(e->workers[slot], nullptr);
            e->joinable[slot] = false;
        }
}

void queue_locked(engine *e, task *t, task_queue *q)
{
    append(&q->head, &q->tail, t, &task::next_queued);
    if (e->idle > 0)
        e->work.notify_one();
}

// A job for the file `name` (`system_name` of `system_length` bytes, or
// null) in directory `dir` (ending with a separator), listed as `listed`,
// or null when there is no memory for it. Opened in `held` where that is a
// directory, else by its path.
job *make_job(const engine *e, fs::directory_handle held, const char *dir, const char *name,
              const void *system_name, size_t system_length, const fs::entry &listed)
{
    size_t dir_length = strlen(dir), name_length = strlen(name);
    uint64_t size = listed.size;
    unsigned pieces = size <= PIECE || e->whole_files ? 1 : (unsigned)((size + PIECE - 1) / PIECE);
    size_t bytes = sizeof(job) + pieces * sizeof(task) + dir_length + name_length + 1 +
                   system_length;
    void *space = calloc(1, bytes);
    if (!space)
        return nullptr;
    job *j = new (space) job();
    j->pieces = (task *)(j + 1);
    j->path = (char *)(j->pieces + pieces);
    memcpy(j->path, dir, dir_length);
    memcpy(j->path + dir_length, name, name_length + 1);
    j->name_at = dir_length;
    if (system_name) {
        memcpy(j->path + dir_length + name_length + 1, system_name, system_length);
        j->system_name = j->path + dir_length + name_length + 1;
    }
    j->listed = listed;
    j->by_path = held.value == fs::NO_HANDLE;
    j->held = held;
    j->file.value = fs::NO_HANDLE;
    j->opened = opening_state::untried;
    j->piece_count = j->pieces_left = pieces;
    for (unsigned i = 0; i < pieces; i++) {
        j->pieces[i].owner = j;
        j->pieces[i].offset = (uint64_t)i * PIECE;
        j->pieces[i].length = i + 1 < pieces ? (uint64_t)PIECE : size - (uint64_t)i * PIECE;
    }
    return j;
}

// A job for match `k` of the scan's search `s`.
job *make_job(const engine *e, const search *s, size_t k)
{
    const listing::item &i = match(s, k);
    job *j = make_job(e, s->held, s->dir, name_of(s->l, i), system_name_of(s->l, i),
                      i.system_length, i.e);
    if (j)
        j->index = k;
    return j;
}

// Puts job `j`, the search's next file, at the window's end.
void append_to_window_locked(engine *e, search *s, job *j)
{
    if (e->newest)
        e->newest->next = j;
    else
        e->oldest = j;
    e->newest = j;
    e->files_ahead++;
    e->bytes_ahead += j->listed.size;
    s->ahead++;
}

// Hands the next matches of the search to the workers while the window has
// room.
void fill_window_locked(engine *e, search *s)
{
    while (s->ahead < s->count &&
           (e->files_ahead == 0 ||
            (e->files_ahead < WINDOW_FILES && e->bytes_ahead < WINDOW_BYTES))) {
        job *j = make_job(e, s, s->ahead);
        if (!j)
            return;   // the scan reads the rest itself
        for (unsigned i = 0; i < j->piece_count; i++)
            queue_locked(e, &j->pieces[i], &e->tasks);
        append_to_window_locked(e, s, j);
    }
}

// The first queued task of job `j`, taken off the queue, or null.
task *take_task_of_locked(task_queue *q, const job *j)
{
    task **link = &q->head, *previous = nullptr;
    for (task *t = q->head; t; previous = t, link = &t->next_queued, t = t->next_queued) {
        if (t->owner != j)
            continue;
        *link = t->next_queued;
        if (q->tail == t)
            q->tail = previous;
        return t;
    }
    return nullptr;
}

task *take_task_of_locked(engine *e, const job *j)
{
    task *t = take_task_of_locked(&e->tasks, j);
    if (!t && (t = take_task_of_locked(&e->shared_tasks, j)) != nullptr)
        e->shared_queued--;   // the scan's next file: at the front
    return t;
}

// Takes the oldest job off the window once it is done. The scan's thread
// helps with that job's own pieces, never with a later file, whose read
// might keep it waiting while the report could go on.
job *wait_oldest_locked(engine *e, std::unique_lock<std::mutex> &hold)
{
    job *j = e->oldest;
    while (!j->done) {
        task *t = take_task_of_locked(e, j);
        if (t) {
            hold.unlock();
            run_task(e, t, e->scan_buffer);
            hold.lock();
            continue;
        }
        e->scan_waiting = true;
        e->finished.wait(hold);
        e->scan_waiting = false;
    }
    e->oldest = j->next;
    if (!e->oldest)
        e->newest = nullptr;
    e->files_ahead--;
    e->bytes_ahead -= j->listed.size;
    return j;
}

// Sizes the workers to the limits found. Open files: the scan's thread
// keeps SCAN_DESCRIPTORS for itself (its output, the directory it holds
// and the next one, the file it reads), and each worker needs
// WORKER_DESCRIPTORS at least (its ring and a listing). Memory (a limit on
// address space): the workers take at most half of what is left,
// WORKER_MEMORY each (stack, buffers, ring and the jobs in flight), so
// that the scan always has the other half. Under small limits there are
// fewer workers, or none.
void size_to_limits_locked(engine *e)
{
    enum : long {
        SCAN_DESCRIPTORS = 8,
        WORKER_DESCRIPTORS = 3,
        WORKER_MEMORY = 1l << 20,
    };
    fs::budget b = fs::resource_budget();
    if (b.descriptors >= 0) {
        long spare = b.descriptors - SCAN_DESCRIPTORS;
        e->spare_descriptors = spare < 0 ? 0 : spare;
        long workers = e->spare_descriptors / WORKER_DESCRIPTORS;
        if (workers + 1 < (long)e->most_threads)
            e->most_threads = (unsigned)(workers + 1);
    }
    if (b.memory >= 0) {
        long workers = b.memory / 2 / WORKER_MEMORY;
        if (workers + 1 < (long)e->most_threads)
            e->most_threads = (unsigned)(workers + 1);
    }
}

// Hands the next matches of the search, while they are small files, to the
// shared queue, while the window has room; tells a worker once there is a
// batch for it.
void fill_shared_window_locked(engine *e, search *s)
{
    while (s->ahead < s->count && match(s, s->ahead).e.size <= SHARED_FILE_MOST &&
           e->files_ahead < WINDOW_FILES) {
        job *j = make_job(e, s, s->ahead);
        if (!j)
            break;   // the scan reads the rest itself
        append(&e->shared_tasks.head, &e->shared_tasks.tail, &j->pieces[0], &task::next_queued);
        e->shared_queued++;
        append_to_window_locked(e, s, j);
    }
    if (e->idle > 0 && e->shared_queued >= SHARED_KEEP + SHARED_BATCH)
        e->work.notify_one();
}

// Lets what was handed out for the scan's search finish, and drops it.
void drain_window_locked(engine *e, std::unique_lock<std::mutex> &hold)
{
    while (e->oldest)
        free_job(wait_oldest_locked(e, hold));
}

// Reads match `k` of search `s` on the scan's thread: opened in the
// directory the search holds, read through checksum_range, its bytes
// counted on the progress line as they are read.
int read_here(engine *e, search *s, size_t k, uint32_t *crc)
{
    double began = now_seconds();
    const listing::item &i = match(s, k);
    fs::file_handle f;
    fs::outcome o = with_retries(e, [&] {
        return fs::open_file(s->held, name_of(s->l, i), system_name_of(s->l, i), i.e, &f);
    });
    if (o != fs::outcome::ok)
        return 0;
    progress_file(0);   // its bytes are counted as they are read
    if (i.e.size > READ_SIZE)
        fs::will_read_sequentially(f);
    o = checksum_range(f, 0, i.e.size, e->scan_buffer, READ_SIZE, true, crc);
    fs::close_file(f);
    // How long the file took tells whether reads wait on the device.
    note_read(e, now_seconds() - began, i.e.size);
    return o == fs::outcome::ok;
}

// Whether match `k` of `s` is in memory whole; a file that cannot be
// opened is not.
bool is_cached(const search *s, size_t k)
{
    const listing::item &i = match(s, k);
    fs::file_handle f;
    if (fs::open_file(s->held, name_of(s->l, i), system_name_of(s->l, i), i.e, &f) !=
        fs::outcome::ok)
        return false;
    fs::cache_state c = fs::range_cached(f, 0, i.e.size);
    fs::close_file(f);
    return c != fs::cache_state::not_cached;
}

// What became of a job the scan took.
enum class result : uint8_t { read, unreadable, read_again };

// Takes job `j`, done, for the scan: read (its CRC in `*crc`), unreadable
// (its listed bytes cannot be read), or read_again (the scan reads it
// once more itself).
result take_result(job *j, uint32_t *crc)
{
    if (!j->ok && (j->retry || j->by_path)) {
        // Not read for want of descriptors or memory, which is the
        // program's problem and not the file's; or read by its path before
        // the scan came to its directory (a directory on the way may have
        // been out of reach for a moment): the scan tries once more, in
        // the directory it holds.
        free_job(j);
        return result::read_again;
    }
    result r = j->ok ? result::read : result::unreadable;
    *crc = j->crc;
    progress_file(j->listed.size);
    free_job(j);
    return r;
}

// The scan's answer for match `k` of `s` from job `j`.
int answer(engine *e, job *j, search *s, size_t k, uint32_t *crc)
{
    result r = take_result(j, crc);
    return r == result::read_again ? read_here(e, s, k, crc) : r == result::read;
}

// The scan asks for match `k` of `s`. A new search drains what was handed
// out for the one before, and its first file is the one asked for; files
// the scan went past without asking for them (a path too long to make)
// leave the window.
void come_to_locked(engine *e, search *s, size_t k, std::unique_lock<std::mutex> &hold)
{
    if (e->owner != s) {
        drain_window_locked(e, hold);
        e->owner = s;
        s->ahead = k;
    }
    while (e->oldest && e->oldest->index < k)
        free_job(wait_oldest_locked(e, hold));
}

// Match `k` of `s`, a small file while reads do not wait on the device:
// the scan reads the window's files from the front itself, timed for the
// sample that tells whether reads wait, while the workers read batches
// from its back (fill_shared_window_locked).
int file_checksum_shared(engine *e, search *s, size_t k, uint32_t *crc,
                         std::unique_lock<std::mutex> &hold)
{
    come_to_locked(e, s, k, hold);
    if (!e->oldest && s->ahead < k)
        s->ahead = k;   // a bigger file before it was read on its own
    fill_shared_window_locked(e, s);
    job *j = e->oldest;
    if (!j || j->index != k) {
        hold.unlock();
        return read_here(e, s, k, crc);   // not handed out (no memory for it)
    }
    task *t = j->done ? nullptr : take_task_of_locked(e, j);
    if (t) {
        hold.unlock();
        double began = now_seconds();
        run_task(e, t, e->scan_buffer);
        double took = now_seconds() - began;
        hold.lock();
        sample_locked(e, took, j->listed.size);
    }
    j = wait_oldest_locked(e, hold);
    if (e->active)
        fill_window_locked(e, s);
    else
        fill_shared_window_locked(e, s);
    hold.unlock();
    return answer(e, j, s, k, crc);
}

}  // namespace

void choose_threads_locked(engine *e)
{
    if (e->rule != threads_rule::unchosen)
        return;
    e->rule = threads_rule::measured;
    size_to_limits_locked(e);
    e->cpus = fs::usable_cpus();
    if (e->cpus > MOST_THREADS)
        e->cpus = MOST_THREADS;
    const char *text = getenv("FOLVANE_THREADS");
    if (text && *text) {
        char *end;
        long n = strtol(text, &end, 10);
        if (*end == '\0' && n >= 1) {
            e->rule = threads_rule::asked;
            e->threads_wanted = n > (long)e->most_threads ? e->most_threads : (unsigned)n;
            e->active = e->threads_wanted > 1;
            e->reading_all.store(e->active, std::memory_order_relaxed);
            return;
        }
    }
    e->threads_wanted = e->cpus > e->most_threads ? e->most_threads : e->cpus;
}

double seconds_now()
{
    return now_seconds();
}

fs::outcome checksum_range(fs::file_handle f, uint64_t offset, uint64_t length,
                           unsigned char *buffer, size_t buffer_size, bool count_progress,
                           uint32_t *crc_out)
{
    uint32_t crc = 0;
    for (uint64_t at = offset, end = offset + length; at < end;) {
        size_t want = end - at < buffer_size ? (size_t)(end - at) : buffer_size;
        fs::outcome o = fs::read_range(f, at, buffer, want);
        if (o != fs::outcome::ok)
            return o;
        crc = crc32_update(buffer, want, crc);
        if (count_progress)
            progress_bytes(want);
        at += want;
    }
    *crc_out = crc;
    return fs::outcome::ok;
}

engine *make_engine()
{
    void *space = malloc(sizeof(engine));
    unsigned char *buffer = (unsigned char *)malloc(READ_SIZE);
    if (!space || !buffer) {
        free(space);
        free(buffer);
        return nullptr;
    }
    engine *e = new (space) engine();
    e->scan_buffer = buffer;
    return e;
}

void stop_workers(engine *e)
{
    {
        std::unique_lock<std::mutex> hold(e->lock);
        drain_window_locked(e, hold);
        e->stopping = true;
        while (call_task *c = take_call_locked(e))
            free(c);
        e->work.notify_all();
    }
    join_workers(e);
}

void free_engine(engine *e)
{
    free(e->scan_buffer);
    free(e->files_mask);
    free(e->kept_dir);
    free_listing(e->kept);
    e->~engine();
    free(e);
}

void forget(engine *e, search *s)
{
    std::unique_lock<std::mutex> hold(e->lock);
    if (e->owner == s) {
        // Let what was handed out finish, then drop it: its tasks use the
        // directory the search holds.
        drain_window_locked(e, hold);
        e->owner = nullptr;
    }
}

void note_listing(engine *e, double seconds, size_t entries, long waits, bool throttled)
{
    // Cached, an entry is examined in a microsecond or two; from a cold
    // disk, its inode is read first, and the thread sleeps until it comes.
    // Two directories of that pace, with such waits, tell; a listing made
    // slow by the thread being taken off its CPU, by other work or by its
    // quota of CPU time, does not.
    if (entries < 16 || seconds / (double)entries < 8e-6 || waits < 1 || throttled)
        return;
    std::lock_guard<std::mutex> hold(e->lock);
    choose_threads_locked(e);
    if (e->rule != threads_rule::asked && !e->active && ++e->slow_listings >= 2)
        go_cold_locked(e);
}

void note_read(engine *e, double seconds, uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(e->lock);
    choose_threads_locked(e);
    sample_locked(e, seconds, bytes);
}

bool call(engine *e, void (*run)(void *), void *argument, bool first)
{
    std::lock_guard<std::mutex> hold(e->lock);
    choose_threads_locked(e);
    call_task *c = nullptr;
    if (e->threads_wanted > 1 && !e->stopping &&
        (c = (call_task *)malloc(sizeof(call_task))) != nullptr) {
        start_threads_locked(e);
        c->run = run;
        c->argument = argument;
        if (first) {
            c->next = e->calls_head;
            e->calls_head = c;
            if (!e->calls_tail)
                e->calls_tail = c;
        } else {
            append(&e->calls_head, &e->calls_tail, c, &call_task::next);
        }
        if (e->idle > 0)
            e->work.notify_one();
    }
    bool queued = c != nullptr && e->threads > 0;
    if (c && !queued) {   // no worker could be started: nobody would run it
        take_call_locked(e);
        free(c);
    }
    return queued;
}

void pause(engine *e)
{
    std::unique_lock<std::mutex> hold(e->lock);
    e->paused++;
    while (e->working > 0)
        e->quiet.wait(hold);
}

void resume(engine *e)
{
    std::lock_guard<std::mutex> hold(e->lock);
    if (--e->paused == 0 && e->idle > 0)
        e->work.notify_all();
}

void retire(engine *e)
{
    call_task *calls;
    {
        std::unique_lock<std::mutex> hold(e->lock);
        choose_threads_locked(e);
        e->most_threads = 1;
        e->threads_wanted = 1;
        if (e->threads > 0) {
            e->retiring = true;
            e->work.notify_all();
            while (e->threads > 0)
                e->gone.wait(hold);
            e->retiring = false;
        }
        // The calls no worker will run now are run here, in order; the
        // scan runs the queued pieces of the files it waits for itself.
        calls = e->calls_head;
        e->calls_head = e->calls_tail = nullptr;
    }
    join_workers(e);
    while (calls) {
        call_task *next = calls->next;
        calls->run(calls->argument);
        free(calls);
        calls = next;
    }
}

bool reads_all(engine *e)
{
    return e->reading_all.load(std::memory_order_relaxed);
}

bool start_early_file(engine *e, early_files **files, const char *dir, const char *name,
                      const fs::entry &entry)
{
    std::lock_guard<std::mutex> hold(e->lock);
    job *j = nullptr;
    if (e->active && !e->stopping && e->threads > 0 && e->early_count < EARLY_FILES &&
        e->early_bytes + entry.size <= EARLY_BYTES &&
        (*files || (*files = (early_files *)calloc(1, sizeof(early_files))) != nullptr) &&
        (j = make_job(e, fs::directory_handle{fs::NO_HANDLE}, dir, name, nullptr, 0, entry)) !=
            nullptr) {
        for (unsigned i = 0; i < j->piece_count; i++)
            queue_locked(e, &j->pieces[i], &e->early_tasks);
        early_files *f = *files;
        j->index = f->count;   // the search will find them first, in order
        if (f->last)
            f->last->next = j;
        else
            f->first = j;
        f->last = j;
        f->count++;
        f->bytes += entry.size;
        e->early_count++;
        e->early_bytes += entry.size;
    }
    return j != nullptr;
}

namespace {

// Goes through the queued tasks of early files in order, putting each at
// the end of the queue `where(task)` names, or leaving it out where that
// is null.
template <typename Where>
void sort_early_tasks_locked(engine *e, Where where)
{
    task *t = e->early_tasks.head;
    e->early_tasks = task_queue();
    for (task *next; t; t = next) {
        next = t->next_queued;
        if (task_queue *q = where(t))
            append(&q->head, &q->tail, t, &task::next_queued);
    }
}

void drop_locked(engine *e, early_files *f)
{
    e->early_count -= f->count;
    e->early_bytes -= f->bytes;
    for (job *j = f->first; j; j = j->next)
        j->dropped = true;
    // Their pieces not started yet are not read.
    sort_early_tasks_locked(e, [e](task *t) -> task_queue * {
        if (!t->owner->dropped)
            return &e->early_tasks;
        t->owner->pieces_left--;
        return nullptr;
    });
    for (job *j = f->first, *next; j; j = next) {
        next = j->next;
        if (!j->done && j->pieces_left == 0 && j->opened == opening_state::open)
            fs::close_file(j->file);   // opened by a piece that has finished
        if (j->done || j->pieces_left == 0)
            free_job(j);   // otherwise freed by the worker that finishes its last piece
    }
    free(f);
}

}  // namespace

void drop(engine *e, early_files *files)
{
    if (!files)
        return;
    std::lock_guard<std::mutex> hold(e->lock);
    drop_locked(e, files);
}

void adopt(engine *e, search *s, early_files *files)
{
    if (!files)
        return;
    std::lock_guard<std::mutex> hold(e->lock);
    if (e->oldest || files->count > s->count) {
        drop_locked(e, files);   // not the window's next files after all
        return;
    }
    e->early_count -= files->count;
    e->early_bytes -= files->bytes;
    e->owner = s;
    e->oldest = files->first;
    e->newest = files->last;
    e->files_ahead = files->count;
    e->bytes_ahead = files->bytes;
    s->ahead = files->count;
    free(files);
    // Their tasks not started yet go with the search's own.
    for (job *j = e->oldest; j; j = j->next)
        j->adopted = true;
    sort_early_tasks_locked(e, [e](task *t) {
        return t->owner->adopted ? &e->tasks : &e->early_tasks;
    });
}

int file_checksum(engine *e, search *s, size_t k, uint32_t *crc)
{
    const uint64_t size = match(s, k).e.size;
    std::unique_lock<std::mutex> hold(e->lock);
    choose_threads_locked(e);
    start_threads_locked(e);
    if (!e->active && e->threads > 0 && size <= SHARED_FILE_MOST)
        return file_checksum_shared(e, s, k, crc, hold);
    if (e->threads_wanted <= 1 || (!e->active && size <= PIECE)) {
        hold.unlock();
        return read_here(e, s, k, crc);
    }
    if (!e->active) {
        hold.unlock();
        if (!is_cached(s, k))
            return read_here(e, s, k, crc);   // pieces read at once from a cold disk were slower
        hold.lock();
        // A cached file bigger than a piece: its pieces are checksummed by
        // every core at once (a file of 1 GiB: 0.60 of the time on two).
        job *j = e->oldest ? nullptr : make_job(e, s, k);
        if (!j) {
            hold.unlock();
            return read_here(e, s, k, crc);
        }
        for (unsigned i = 0; i < j->piece_count; i++)
            queue_locked(e, &j->pieces[i], &e->tasks);
        e->oldest = e->newest = j;
        e->files_ahead = 1;
        e->bytes_ahead = j->listed.size;
        j = wait_oldest_locked(e, hold);
        hold.unlock();
        return answer(e, j, s, k, crc);
    }
    come_to_locked(e, s, k, hold);
    fill_window_locked(e, s);
    if (!e->oldest || e->oldest->index != k) {
        hold.unlock();
        return read_here(e, s, k, crc);   // not handed out ahead (no memory for it)
    }
    job *j = wait_oldest_locked(e, hold);
    fill_window_locked(e, s);
    hold.unlock();
    return answer(e, j, s, k, crc);
}

}  // namespace engine

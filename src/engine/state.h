// The state of one engine, shared by its files (pool.cpp, scan_view.cpp).
// Which lock guards which field is written beside it; engine.h tells the
// order of the locks.
#ifndef FOLVANE_ENGINE_STATE_H
#define FOLVANE_ENGINE_STATE_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/engine.h"

namespace engine {

enum : uint64_t {
    PIECE = 32u << 20,            // a piece of a big file
    WINDOW_FILES = 256,           // files ahead of the scan: reads in flight when cold
    WINDOW_BYTES = 512u << 20,    // bytes ahead of the scan
    READ_SIZE = 256u << 10,       // one read
    MOST_THREADS = 64,            // what FOLVANE_THREADS may ask for
};

struct job;
struct task;
struct listed_ahead;

struct task_queue {
    task *head = nullptr, *tail = nullptr;
};

// Other work for the workers (listing a directory ahead of the scan): done
// when no file of the scan's search is waiting.
struct call_task {
    void (*run)(void *);
    void *argument;
    call_task *next;
};

// How the number of threads was chosen.
enum class threads_rule : uint8_t {
    unchosen,   // not yet: the first search chooses
    measured,   // the CPUs, until reads are found to wait on the device
    asked,      // FOLVANE_THREADS gave the number
};

struct engine {
    std::mutex lock;
    std::condition_variable work;       // a task or call was queued, or an end
    std::condition_variable finished;   // the scan's oldest job is done
    std::condition_variable quiet;      // `working` came to 0
    std::condition_variable gone;       // a worker ended
    std::condition_variable listed;     // a listing ahead that the scan awaits is done

    // --- under `lock` ------------------------------------------------------
    // Tasks of the scan's search, taken first; then the calls; then the
    // tasks of early files.
    task_queue tasks, early_tasks;
    // Cached small files of the scan's search, which the scan reads from
    // the front while the workers take batches from the back
    // (take_shared_batch_locked); `shared_queued` of them.
    task_queue shared_tasks;
    size_t shared_queued = 0;
    call_task *calls_head = nullptr, *calls_tail = nullptr;
    threads_rule rule = threads_rule::unchosen;
    unsigned threads_wanted = 1;   // the scan's thread counting as one
    unsigned threads = 0;          // workers running
    unsigned idle = 0;             // workers waiting for work
    pthread_t workers[MOST_THREADS];
    bool joinable[MOST_THREADS] = {};
    bool active = false;           // every file is read ahead
    bool whole_files = false;      // cold: a file is one task, read in order
    unsigned slow_listings = 0;    // directories whose entries came slowly
    unsigned sampled = 0, slow = 0;   // reads of the current sample, and slow ones
    long sample_waits = 0;         // the scan's waits when the sample began
    bool sample_waits_known = true;
    long sample_throttled = 0;     // and the times the process was throttled
    unsigned cpus = 1;             // CPUs the process may use
    bool stopping = false, scan_waiting = false;
    unsigned most_threads = MOST_THREADS;   // what the limits allow
    long spare_descriptors = -1;   // for the workers; -1: no limit found
    size_t ring_batch = fs::RING_BATCH;
    unsigned paused = 0, working = 0;   // pause; tasks and calls under way
    bool retiring = false;
    // The search whose files are ahead, and its jobs, oldest first.
    search *owner = nullptr;
    job *oldest = nullptr, *newest = nullptr;
    unsigned files_ahead = 0;
    uint64_t bytes_ahead = 0;
    // Files read ahead for directories the scan has not reached.
    unsigned early_count = 0;
    uint64_t early_bytes = 0;
    // Listings made ahead, newest first, with the room they take.
    listed_ahead *listings = nullptr;
    size_t listings_waiting = 0, listed_entries = 0;

    // `active`, for a look without the lock.
    std::atomic<bool> reading_all{false};

    // --- the scan's thread only ---------------------------------------------
    unsigned char *scan_buffer = nullptr;   // for the reads of the scan's thread
    // The plan of the scan (find_plan): its searches for files, and whether
    // it searches each directory for subdirectories after.
    char *files_mask = nullptr;
    unsigned files_attributes = 0;
    bool descends = false;
    // The listing of the directory whose files were searched last, kept
    // for its search for subdirectories, and which directory it is.
    listing *kept = nullptr;
    char *kept_dir = nullptr;
    fs::identity kept_id = {};
    // The search whose subdirectories are listed ahead, and the next to
    // hand out; the search for files whose subdirectories were handed out
    // early, while its files were read.
    const search *ahead_search = nullptr;
    size_t ahead_next = 0;
    const search *listed_early = nullptr;
};

// Chooses the number of threads on the first call (FOLVANE_THREADS, the
// CPUs, the limits).
void choose_threads_locked(engine *e);

}  // namespace engine

#endif

// The order-keeping parallel engine: the scan's view of files (find_first,
// find_next, find_close and file_crc_ahead of platform.h) for the hosted
// systems, over the file system operations of fs.h.
//
// The scan lists a directory, then asks for the CRC of each matching file
// in order, then (when it descends) for the subdirectories. Before the first
// search of a file argument it tells its plan (find_plan): the mask and
// attributes of its searches for files, whether it descends. Each directory
// is listed once, whole, every entry described, and sorted by name, byte
// by byte; the search for files and the search for subdirectories of the
// directory deliver from that one listing.
//
// Worker threads checksum the files of the scan's search ahead of it, in its
// order, within a window (WINDOW_FILES files, WINDOW_BYTES bytes); the scan
// takes each CRC in order, waiting for it if need be, and writes the report
// alone, so the report is the same for every number of threads. The workers
// also list the next directories ahead of the scan (listings ahead), and,
// once reads are found to wait on the device (cold), the first files of
// directories not reached yet (early files). A big cached file is cut into
// pieces checksummed by every core and joined with crc32_combine. Small
// cached files are shared: the scan reads the window's files from the
// front, the workers batches from its back. The scan's
// own thread reads a file through the same code as the workers
// (checksum_range: pread-like reads of 256 KiB into a buffer that stays in
// the L2 cache; no mapping).
//
// What failed for want of descriptors or memory (fs::outcome::
// short_of_resources) is the program's problem, not the file's: a worker's
// failure is read again on the scan's thread; the scan's own is tried again
// with the workers held still (pause), then with the workers ended (retire).
//
// An engine belongs to one run: made on the scan's thread by the run's
// first find_plan (or search), ended by find_end, which joins every worker. Two runs on two
// threads have two engines and share nothing but the CRC tables.
//
// --- Concurrency -----------------------------------------------------------
//
// Threads: the scan's thread (the run's), and the engine's workers.
//
// Locks (never one held while the other is taken):
//   engine::lock         guards everything of the pool (queues, the window,
//                        the jobs' state but their file, the counters, the
//                        flags stopping/retiring/paused), the listings ahead
//                        (their list, their states, the room counters) and
//                        the early files. Condition variables on it: work
//                        (a task or call queued, or an end), finished (the
//                        scan's oldest job is done), quiet (no worker is
//                        running anything), gone (a worker ended), listed (a
//                        listing ahead the scan waits for is done).
//   job::opening         the opening of one job's file, by whichever of its
//                        pieces runs first. Never held while waiting.
// No lock is held while reading a file, listing a directory or running a
// call, except job::opening during an open. The back end's calls (fs.h)
// and the progress line take only locks of their own, which take no other:
// they may be called with engine::lock held (choose_threads_locked asks
// for the CPUs and the limits).
//
// Functions whose names end in `_locked` must be called with engine::lock
// held. What only the scan's thread touches (the searches, the kept
// listing, the next subdirectories to list ahead) is marked so and takes no
// lock.
#ifndef FOLVANE_ENGINE_H
#define FOLVANE_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/fs.h"
#include "platform/platform.h"

namespace engine {

struct engine;

// One directory's entries, sorted by name, byte by byte (entries with the
// same name, which a system may list where names do not convert, by their
// identity). Names and system names are in `bytes`.
struct listing {
    struct item {
        size_t name;            // offset in `bytes`
        size_t system;          // offset of the system's name in `bytes`, or SIZE_MAX
        size_t system_length;
        fs::entry e;
    };
    item *items;
    size_t count, capacity;
    char *bytes;
    size_t used, bytes_capacity;
    fs::directory_state state;
};

// An empty listing, or null when memory runs out.
listing *new_listing();
void free_listing(listing *l);
// Lists the held directory `d` into `l` (emptied first), sorted.
fs::outcome list_into(listing *l, fs::directory_handle d);
inline const char *name_of(const listing *l, const listing::item &i)
{
    return l->bytes + i.name;
}
inline const void *system_name_of(const listing *l, const listing::item &i)
{
    return i.system == SIZE_MAX ? nullptr : l->bytes + i.system;
}

// One search of the scan (scan's thread only): the matching entries of its
// directory's listing, delivered in order.
struct search {
    char *dir;                   // the directory's text, ending with a separator
    listing *l;                  // owned by the search
    size_t *matches;             // indices in `l` of the entries that match
    size_t count;                // of `matches`
    size_t next;                 // the match find_next delivers
    size_t ahead;                // matches handed to the workers so far
    fs::directory_handle held;   // the directory, held while its files are read
    bool directories;            // a search for subdirectories
};

inline const listing::item &match(const search *s, size_t k)
{
    return s->l->items[s->matches[k]];
}

// The pool (pool.cpp).

engine *make_engine();
// Lets the scan's files in the window finish, then stops the workers and
// joins them; calls not started are not run.
void stop_workers(engine *e);
// Frees `e`, its workers stopped and its listings ahead freed.
void free_engine(engine *e);

// Hands `run(argument)` to a worker, to be run when no file of the scan's
// search waits, first among such calls when `first`. Returns false,
// running nothing, where there are no workers (FOLVANE_THREADS=1).
bool call(engine *e, void (*run)(void *), void *argument, bool first = false);
// Whether every file is read ahead of the scan, on the workers: reads were
// found to wait on the device, or FOLVANE_THREADS asked for threads.
bool reads_all(engine *e);
// Holds the workers still (none has anything under way, none starts
// anything) until resume.
void pause(engine *e);
void resume(engine *e);
// Ends the workers for good, running the calls they left on this thread:
// the rest of the run reads on the scan's thread alone.
void retire(engine *e);

// Tells the engine how long the scan took to read a file of `bytes`, and
// to list a directory of `entries` (`waits`: how often its thread slept
// meanwhile; `throttled`: whether a quota on CPU time held the process).
void note_read(engine *e, double seconds, uint64_t bytes);
void note_listing(engine *e, double seconds, size_t entries, long waits, bool throttled);

// Files of a directory the scan has not reached yet, read while every file
// is read ahead: the files a search of the directory will find first.
struct early_files;
// Starts reading the file `name` (`system_name`, `system_length`) of the
// directory `dir` (ending with a separator), as listed in `entry`, by its
// path, and adds it to `*files` (made when null). Returns false, starting
// nothing, when files are not all read ahead, there are no workers, or
// the room for such files is taken.
bool start_early_file(engine *e, early_files **files, const char *dir, const char *name,
                      const fs::entry &entry);
// Hands `files` to the search `s` just made of their directory, whose
// first matches they are; they are then read as its own.
void adopt(engine *e, search *s, early_files *files);
// Lets `files` finish unread by anyone.
void drop(engine *e, early_files *files);

// The CRC of match `k` of the scan's search `s` (its holding directory
// open): 1 and the CRC, or 0 when its listed bytes cannot be read. Read
// ahead on the workers where they do, else here.
int file_checksum(engine *e, search *s, size_t k, uint32_t *crc);
// Drops what was handed out ahead for the search `s`, which is ending:
// lets it finish first (its jobs use the directory `s` holds).
void forget(engine *e, search *s);

// Checksums bytes [offset, offset + length) of the open file `f`, from any
// thread, reading at most `buffer_size` bytes at a time into `buffer`:
// fs::outcome::ok with the CRC in `*crc`, else why not. `count_progress`:
// the bytes count on the progress line as they are read.
fs::outcome checksum_range(fs::file_handle f, uint64_t offset, uint64_t length,
                           unsigned char *buffer, size_t buffer_size, bool count_progress,
                           uint32_t *crc);

// What the scan's thread asks of the system, tried once more with the
// workers held still, then without workers, where it failed for want of
// descriptors or memory. `attempt` returns its outcome.
template <typename Attempt>
fs::outcome with_retries(engine *e, Attempt attempt)
{
    fs::outcome o = attempt();
    if (fs::for_want_of_resources(o)) {
        pause(e);
        o = attempt();
        resume(e);
    }
    if (fs::for_want_of_resources(o)) {
        retire(e);
        o = attempt();
    }
    return o;
}

// Files checksummed by other processes, perhaps on other machines
// (folvane-mpi). Installed before the run by set_remote_reader; the scan
// then asks it for every file of a search for files, and reads here only
// what it declines. Called on the scan's thread only.
struct remote_reader {
    // The CRC of match `k` of the scan's search `s`: 1 and the CRC, 0 when
    // its listed bytes cannot be read, -1 when the scan reads it here.
    int (*checksum)(void *context, const search *s, size_t k, uint32_t *crc);
    // The search `s` ends: none of its files is asked for any more.
    void (*forget)(void *context, const search *s);
    void *context;
    // Where not null: directories listed elsewhere too. `list_ahead` is
    // told each search for subdirectories as it starts (its directories
    // are the next the scan enters); `listed` is asked for the listing of
    // directory `dir` (ending with a separator) when the scan has opened
    // it, and returns it (the caller's then) or null. The engine takes it
    // only where its state is the one the scan's open found (identity and
    // stamp), as a listing made ahead here; else it lists the directory.
    void (*list_ahead)(void *context, const search *s);
    listing *(*listed)(void *context, const char *dir);
};
// Installs `r` (null: none) for the runs that follow; no file is then read
// early on the workers, the remote reader reads them.
void set_remote_reader(const remote_reader *r);

// Seconds on a steady clock, for the measures of cold detection.
double seconds_now();

}  // namespace engine

#endif

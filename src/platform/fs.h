// The file system as the parallel engine (src/engine/) sees it: a small
// set of operations each hosted back end implements with its system's own
// calls (posix_fs.cpp, windows_fs.cpp; the tests' in-memory volume). The
// engine does everything else: the order of the report, the threads, the
// listings made ahead, the reads of a file in pieces and their checksums.
//
// Every operation may be called from any thread at the same time as any
// other, on different handles; a handle is used by one thread at a time.
// Nothing here keeps state between calls beyond what a handle holds.
//
// What is listed is checked when it is opened later: an entry carries the
// identity the system gave it (device and inode on POSIX, volume serial
// and file ID on Windows), and an open that finds something else (a file
// renamed over the listed one, a directory swapped for a link) fails with
// outcome::not_listed. Where the system cannot keep identities, the back
// end checks what it can (see identity::kept).
//
// MS-DOS does not use this interface: FOLVANE.COM reads one file at a time
// through platform.h alone.
#ifndef FOLVANE_FS_H
#define FOLVANE_FS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

namespace fs {

// How an operation ended.
enum class outcome : uint8_t {
    ok,
    absent,               // no such file or directory (or a path through a non-directory)
    not_listed,           // there, but not what was listed, or not a regular
                          // file or directory; never read
    failed,               // the system refused, a read failed or would wait,
                          // a file ended before the bytes asked for
    short_of_resources,   // descriptors or memory ran out: the program's
                          // problem, not the file's; worth trying again
                          // once the program has given some back
};

inline bool for_want_of_resources(outcome o)
{
    return o == outcome::short_of_resources;
}

// What a file or directory is, as the system names it.
struct identity {
    uint64_t volume;   // device (POSIX), volume serial number (Windows)
    uint64_t file;     // inode (POSIX), file ID (Windows)
    // Whether the system keeps `file` for as long as the file exists, so
    // that two equal identities are the same file. FUSE renumbers a file
    // the kernel has forgotten; some Windows file systems give no file
    // ID. Where it is not kept, back ends check what they can instead
    // (type, size, time, no link on the way) and an open by path of a
    // listed file is not_listed: it cannot be told from another.
    bool kept;
};

inline bool same_identity(const identity &a, const identity &b)
{
    return a.volume == b.volume && a.file == b.file;
}

// Flags of an entry.
enum : uint8_t {
    ENTRY_NEVER_OPENED = 0x01   // listed but never opened (Windows: a name
                                // holding a separator, a junction)
};

// One entry of a directory, described as the report shows it. A symbolic
// link to a regular file is described as its target; a link whose target
// is missing is described as itself (it cannot be read). Links to
// directories, devices, FIFOs and sockets are never listed.
struct entry {
    uint8_t attrib;     // ATTR_* bits as DOS stores them; ATTR_DIRECTORY for
                        // a directory
    uint8_t flags;      // ENTRY_* bits
    uint16_t date;      // bits 9-15 year - 1980, 5-8 month, 0-4 day
    uint16_t time;      // bits 11-15 hour, 5-10 minute, 0-4 seconds / 2
    file_size_t size;   // 0 for a directory
    identity id;
    uint64_t written;   // the time of the last write in the system's own
                        // units: with size and attributes, what tells a
                        // file where identities are not kept
};

// A directory or a file held open. `value` is the back end's (a
// descriptor, a HANDLE, an index); NO_HANDLE is none.
enum : intptr_t { NO_HANDLE = -1 };
struct directory_handle {
    intptr_t value;
};
struct file_handle {
    intptr_t value;
};

// A directory as it was when opened: its identity, and a stamp that
// changes whenever an entry is added, removed or renamed (on POSIX its
// modification and change times). A listing made earlier of a directory
// with the same identity and stamp lists what a new one would.
struct directory_state {
    identity id;
    uint64_t stamp[2];
    bool stamped;   // false where the system gives no such stamp: a listing
                    // made earlier is never taken for a new one
};

// Opens the directory `path` (the text the scan builds, ending with a
// separator or not) for listing. Where `listed` is given (the entry by
// which its parent listed it), the directory opened must be that one: a
// directory swapped for a link anywhere on the way, or renamed over, is
// not_listed. A path that names no directory is absent. `*state` is filled
// on ok.
outcome open_directory(const char *path, const entry *listed, directory_handle *out,
                       directory_state *state);

// Opens the subdirectory listed as `name` (`system_name` where the
// listing gave one, see entry_sink) in the held directory `parent`, never
// through a link, checked to be `listed`.
outcome open_subdirectory(directory_handle parent, const char *name, const char *system_name,
                          const entry &listed, directory_handle *out, directory_state *state);

void close_directory(directory_handle d);

// Receives one entry of a listing: its name as the report shows it (UTF-8
// where the system names files in Unicode; at most NAME_BUFFER - 1 bytes)
// and, where opening it needs other bytes than the name (Windows: its
// UTF-16 name as the system listed it, which a lossy conversion would not
// give back), those bytes (`system_length` of them), else null. Returns
// false when there is no memory to keep it: the listing then stops with
// outcome::short_of_resources.
typedef bool (*entry_sink)(void *context, const entry &e, const char *name,
                           const void *system_name, size_t system_length);

// Lists the held directory `d` whole, every entry described, in the
// order the system gives (the engine sorts them), "." and ".." left out.
// Each call lists from the first entry: a listing that failed part way
// (short_of_resources) is tried again on the same handle.
// What cannot be described because it vanished meanwhile is left out; an
// entry the system refuses to describe (a directory that may be read but
// not searched) makes the whole listing failed, so that no file goes
// missing from the report unseen.
outcome list_directory(directory_handle d, entry_sink sink, void *context);

// Opens the file listed as `name` (`system_name` as list_directory gave
// it, or null) in the held directory `dir` for reading, no link on the
// way followed (a listed link to a file is followed to its target, which
// is then checked), checked to be a regular file and the one `listed`
// describes. Reads never wait where the system can tell (a FIFO put in its
// place, a file of a user-space file system that does not answer).
outcome open_file(directory_handle dir, const char *name, const void *system_name,
                  const entry &listed, file_handle *out);

// Opens the file at `path` for reading, checked as open_file checks; where
// `listed` is null, any regular file, and `*size` (when given) is its
// size now. A listed file on a volume that does not keep identities is
// not_listed (see identity::kept).
outcome open_file_path(const char *path, const entry *listed, file_handle *out,
                       file_size_t *size);

void close_file(file_handle f);

// Reads exactly `length` bytes of the open file `f` at `offset` into
// `buffer`, from any thread (no shared position). Anything less (an error,
// the file ends sooner, a read that would wait) is failed; the buffer's
// contents are then of no use.
outcome read_range(file_handle f, uint64_t offset, void *buffer, size_t length);

// Whether bytes [offset, offset + length) of `f` are in memory, so that
// reading them waits on no device.
enum class cache_state : uint8_t { cached, not_cached, unknown };
cache_state range_cached(file_handle f, uint64_t offset, uint64_t length);

// Tells the system that `f` will be read from start to end (more read
// ahead). Nothing where the system has no such advice.
void will_read_sequentially(file_handle f);

// Tells the system that the first `length` bytes of `f` will be read soon:
// it may start reading them from the device now, without waiting for them.
// A thread that says so of several files before reading the first has
// their reads at the device at once. False where the system takes no such
// advice (nothing was started).
bool will_need(file_handle f, uint64_t length);

// Reading many small files at once (POSIX: io_uring). A thread's own
// ring, made by ring_open (null where there is none: the system refuses
// it, FOLVANE_IO_URING=0, or the back end has none; ring_none.cpp) and
// ended by ring_close.
struct ring;
ring *ring_open();
void ring_close(ring *r);
enum : size_t {
    RING_BATCH = 32,            // files a batch at most
    RING_FILE_MOST = 16u << 10  // bytes a file at most
};
struct ring_read {
    file_handle file;          // opened by open_file or open_file_path
    unsigned char *buffer;     // `length` bytes
    size_t length;             // the listed size
    bool ok;                   // set: all `length` bytes were read
};
// Reads the files of `reads` (at most RING_BATCH) whole through `r`,
// waiting for the device as need be (the files were checked to be regular
// files). Returns false, having read none, where the ring failed; it is
// not used again.
bool ring_read_all(ring *r, ring_read *reads, size_t count);

// The CPUs the process may use (affinity, a quota on its CPU time), at
// least 1.
unsigned usable_cpus();

// What the process may still take: descriptors it may open beyond those
// open now, address space beyond what it uses; -1 where there is no limit.
struct budget {
    long descriptors;
    long memory;
};
budget resource_budget();

// How often the calling thread has slept so far waiting for something (a
// device, a lock): on POSIX its voluntary context switches, on Windows
// its reads the system left under way (a read the cache answers ends at
// once). False where the system cannot count them; the engine then takes
// every slow read for a wait.
bool thread_waits(long *count);

// How often a quota on CPU time has held the process so far; 0 without a
// quota.
long times_throttled();

}  // namespace fs

#endif

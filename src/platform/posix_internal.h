// What the POSIX back end's files share: a search's entries, opening a
// listed file for reading, the checksums made ahead of the scan and the
// progress line. Not part of the system interface (platform.h).
#ifndef FOLVANE_POSIX_INTERNAL_H
#define FOLVANE_POSIX_INTERNAL_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "platform/platform.h"

namespace posix {

struct entry {
    size_t name;   // offset in the search's names
    uint8_t attrib;
    uint16_t date, time;
    file_size_t size;
    uint64_t device, inode;   // of the file or directory, links followed to files
};

// One search: the matching entries of a directory, sorted by name.
struct search {
    entry *entries;
    size_t count, capacity, next;   // `next`: the entry find_next delivers
    char *names;
    size_t names_used, names_capacity;
    char *dir;                      // the directory's text, ending with '/'
    size_t ahead;                   // entries handed to the read-ahead so far
    int dir_fd;                     // the directory as listed, while its files are read; or -1
    bool directories;               // a search for subdirectories
};

// Opens the listed file at `path` for reading without ever waiting. Where
// the search of `listed` holds its directory open and `path` names one of
// its entries, the entry is opened relative to that directory, never
// through a link; otherwise by its path (a directory on the way may have
// been swapped for a link). Either way the file opened is checked to be a
// regular file and, where `listed` says, the file that was listed (a file
// renamed over it since is not); its status is then in `st`. Returns the
// descriptor, or -1 with errno set (ESTALE: not the listed file).
int open_listed_file(const char *path, const find_record *listed, struct stat *st);

// Whether the file system of the open `fd` (on `device`) keeps the inode
// numbers of its files and directories for as long as they exist, so that
// one compared with the listing tells whether it is the one listed. FUSE
// does not (a file or directory the kernel has forgotten gets a new
// number); there, what is opened is checked by its device, its type and
// by being opened with no link followed.
bool keeps_inodes(int fd, uint64_t device);

// Checksums bytes [offset, offset + length) of the open file `fd` (posix_read.cpp),
// from any thread: 1 with the CRC in `*crc`, 0 when they cannot all be read
// (an error, the file ends sooner, a read would wait). `buffer` holds
// `buffer_size` bytes for reads.
int checksum_range(int fd, uint64_t offset, uint64_t length,
                   uint32_t (*update)(const void *, size_t, uint32_t), unsigned char *buffer,
                   size_t buffer_size, uint32_t *crc);

// Whether a call failed for want of the process's or the system's
// resources (descriptors, memory): the program's problem, not the file's.
// What failed so is tried again, on the scan's thread.
inline bool for_want_of_resources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// Small files read many at a time (posix_ring.cpp, through io_uring; where
// the build has no liburing, posix_ring_none.cpp reads none): each file is
// opened as open_listed_file opens it, read whole (its listed size) and
// checksummed, `ok` set when all its bytes were read, `crc` then their CRC;
// `retry` when it was not read for want of resources.
struct ring_file {
    const char *path;
    const find_record *listed;
    uint32_t crc;
    bool ok, retry;
};
enum : uint64_t {
    RING_BATCH = 32,            // files a batch
    RING_FILE_MOST = 16u << 10  // bytes a file at most
};
// A worker's own ring, made by ring_open (null where the ring cannot be
// used: FOLVANE_IO_URING=0, no liburing, or the system refuses it) and
// taken down by ring_close when the worker ends. Nothing of it is kept
// per thread by the C library.
struct ring;
ring *ring_open();
void ring_close(ring *r);
// Reads the `count` files through `r`, at most RING_BATCH of at most
// RING_FILE_MOST bytes each. Returns false, having read none of them,
// where the ring failed (it is not used again: ring_usable says so).
bool ring_checksum(ring *r, ring_file *files, size_t count,
                   uint32_t (*update)(const void *, size_t, uint32_t));
bool ring_usable(const ring *r);

// The read-ahead (posix_ahead.cpp): worker threads checksum the files of a
// search ahead of the scan, in its order, within a bounded window.
// Hands `run(argument)` to a worker, to be run when no file of the scan's
// search waits, first among such calls when `first`. Returns false,
// running nothing, where there are no workers (FOLVANE_THREADS=1).
bool ahead_call(void (*run)(void *), void *argument, bool first = false);
// Files of a directory the scan has not reached yet, read ahead of it
// while every file is read ahead (ahead_reads_all): the files a search of
// the directory will find first, in order. Workers read them when no file
// of the scan's search and no call waits.
struct early_files;
// Starts reading the file `name` of directory `dir` (ending with '/'), as
// listed in `e`, and adds it to `*files` (made when null). Returns false,
// starting nothing, when files are not all read ahead, there are no workers
// (any more), or the room for such files (EARLY_FILES, EARLY_BYTES) is taken.
bool ahead_start_file(early_files **files, const char *dir, const char *name, const entry &e);
// Hands `files` to the search `s` just made of their directory, whose first
// entries they are; they are then read ahead as its own.
void ahead_adopt(search *s, early_files *files);
// Lets `files` finish unread by anyone.
void ahead_drop(early_files *files);
// Holds the workers still: waits until none has a task or call under way,
// and starts none until ahead_resume. The scan's thread, short of
// descriptors or memory, then tries again with what the workers held
// given back.
void ahead_pause();
void ahead_resume();
// Ends the workers for good, once each has finished what it was doing,
// and gives back what they held: the rest of the run reads on the scan's
// thread alone, as with FOLVANE_THREADS=1. For the scan's thread when it
// is short of memory or descriptors even with the workers held still.
void ahead_retire();
// Whether every file is read ahead of the scan, on the workers: reads were
// found to wait on the device, or FOLVANE_THREADS asked for threads.
bool ahead_reads_all();
// Stops the workers at the end of the run.
void ahead_stop();
// Drops what was handed out ahead for a search that is being closed.
void ahead_forget(search *s);
// Tells the read-ahead how long the scan took to read a file of `bytes`,
// and to list and examine a directory of `entries`.
// `waits`: how often the scan's thread slept in that listing (thread_waits);
// `throttled`: whether its quota of CPU time held the process meanwhile.
void ahead_note_read(double seconds, uint64_t bytes);
void ahead_note_listing(double seconds, size_t entries, long waits, bool throttled);
// How often a quota on CPU time (cgroup cpu.max or cpu.cfs_quota_us) has
// held the process so far (nr_throttled); 0 without a quota.
long times_throttled();
// How often the calling thread has slept so far, waiting for something (a
// device, a lock): its voluntary context switches. Being taken off the CPU
// (other work, a quota on CPU time) is not counted.
long thread_waits();

// The progress line (posix_progress.cpp), on standard error when that is a
// terminal and the report goes to a file (FOLVANE_PROGRESS=0 or 1 turns it
// off or on): started by the run with the program's name (argv[0]), ended
// by it; told of each directory searched and file checksummed. Cleared
// for a line on standard error, and redrawn after it.
void progress_start(const char *program);
void progress_directory(const char *dir);
void progress_file(file_size_t bytes);
void progress_bytes(file_size_t bytes);   // of a file counted as it is read
void progress_clear();
void progress_end();

}  // namespace posix

#endif

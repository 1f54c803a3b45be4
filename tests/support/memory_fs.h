// An in-memory file system: the operations of src/platform/fs.h on a tree
// held in memory, for tests of the parallel engine that must be exact and
// fast. Files and directories keep an identity for as long as they exist
// and directories a stamp that changes whenever an entry is added, removed
// or replaced, as on POSIX; an open file keeps its bytes when its name is
// removed or reused, and sees a resize.
//
// Paths are absolute: "/T/A.TXT" (a backslash is a separator too, and a
// leading drive such as "C:" is passed over). Names are compared exactly.
// Listings come in the order the entries were made, or reversed.
//
// A test changes the tree at a chosen point of the engine's work, never
// by the clock:
// - hooks: an action run when an operation on a path is about to act, or
//   (a listing) has taken its entries but not yet delivered them;
// - gates: operations on a path wait until the test releases the gate;
//   the test can wait until a number of them have arrived;
// - faults: an operation on a path ends with a chosen outcome; the nth
//   open of anything is refused for want of descriptors; a read that
//   reaches a file's nth byte fails; at most so many handles are open.
//
// Every operation may run on any thread. Hooks run on the thread of the
// operation, with no lock held: they may change the tree.
#ifndef FOLVANE_TESTS_SUPPORT_MEMORY_FS_H
#define FOLVANE_TESTS_SUPPORT_MEMORY_FS_H

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/fs.h"

namespace memory_fs {

// Empties the file system: a root with nothing in it, no hooks, gates or
// faults, counters at 0, identities kept, stamps given, files cached, two
// CPUs, no limits. Handles still open are forgotten; no handle number is
// ever given twice.
void reset();

// Creates a directory or a file at `path`; the parent must exist. Returns
// false when it does not or the name is taken. Each change of the tree
// advances a clock, which files take as their time of last write.
bool make_directory(const std::string &path, uint16_t date = 0, uint16_t time = 0,
                    uint8_t attrib = 0);
bool add_file(const std::string &path, const std::string &contents, uint8_t attrib = 0x20,
              uint16_t date = 0, uint16_t time = 0);
// Makes every directory on the way to `path` and the file at its end.
bool add_file_at(const std::string &path, const std::string &contents);

// Changes to a file that exists (false when there is none):
// - resize: cut or lengthened with zero bytes, same identity, its
//   directory's stamp unchanged (as truncate or a write);
// - replace: another file of the same name renamed over it: a new
//   identity, `contents`, its directory's stamp changed;
// - remove: a file or a whole directory goes; its directory's stamp changes.
bool resize(const std::string &path, size_t size);
bool replace(const std::string &path, const std::string &contents);
bool remove(const std::string &path);

// The operations of fs.h that hooks, gates and faults name.
enum class op {
    open_directory,
    open_subdirectory,
    list_directory,
    open_file,        // open_file and open_file_path alike
    read_range
};

// When a hook runs: before the operation acts, or after it has taken what
// it reads (a listing: its entries, not yet delivered).
enum class when { before, after };

// Runs `action` at the operation `o` on the file or directory `path`, the
// first time only or every time.
void on(op o, const std::string &path, std::function<void()> action, when at = when::before,
        bool every_time = false);

// Runs `action` at every operation `o`, whatever its path, with the path
// in its normal form ("/T/A.TXT").
void on_every(op o, std::function<void(const std::string &path)> action,
              when at = when::before);

// A point where operations wait until the test lets them go.
class gate {
public:
    // Lets every waiting and later operation through.
    void release();
    // Waits until `count` operations have arrived in all, or the guard
    // (minutes: only against a hang) has passed. Returns whether they did.
    bool wait_for_arrivals(unsigned count);
    unsigned arrivals();

    void pass();   // for the file system: waits while the gate is shut
private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    unsigned arrived_ = 0;
};

// Makes operation `o` on `path` wait at the returned gate (or at `g`,
// which other paths may share), every time until the gate is released,
// before it acts.
std::shared_ptr<gate> hold(op o, const std::string &path);
void hold(op o, const std::string &path, const std::shared_ptr<gate> &g);

// Waits until `done` holds, asking it again whenever an operation has
// ended or a gate was reached or released; or until a guard (minutes:
// only against a hang) has passed. Returns whether it holds. `done` may
// call the counters below, not change the tree.
bool wait_for(const std::function<bool()> &done);

// Operation `o` on `path` ends with `result`, the next `times` times, or
// every time.
void fail(op o, const std::string &path, fs::outcome result, unsigned times = 0);
// The nth (1-based) open of a file or directory, counted from reset, is
// refused with `result` (for want of descriptors unless told).
void fail_nth_open(unsigned nth,
                   fs::outcome result = fs::outcome::short_of_resources);
// A read of the file `path` that takes its byte at `offset` fails; reads
// of the bytes before it succeed.
void fail_read_at(const std::string &path, uint64_t offset);
// At most `most` handles open at once; an open beyond them is refused for
// want of descriptors. resource_budget tells what is left.
void limit_handles(long most);

// What the system is said to be: listings reversed; identities not kept;
// no stamps on directories; file ranges not cached; the CPUs usable.
void reverse_listings(bool reversed);
void keep_identities(bool kept);
void give_stamps(bool given);
void set_cached(bool cached);
void set_cpus(unsigned cpus);

// Counts a wait of the calling thread, as fs::thread_waits tells them (a
// gate that was shut counts one too): for a hook that stands for a device
// the thread sleeps on.
void count_wait();

// Whether `path` names a directory now.
bool is_directory(const std::string &path);

// Counters since reset: opens of files and directories (refused ones
// included), handles open now, operations `o` begun on `path`, listings
// begun of `path`, bytes read successfully, the most handles open at once.
unsigned opens();
long open_now();
unsigned calls(op o, const std::string &path);
unsigned listings(const std::string &path);
uint64_t bytes_read();
long most_open();

}  // namespace memory_fs

#endif

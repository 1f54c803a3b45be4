// An in-memory DOS volume: a complete back end for the tests, as the system
// interface of src/platform/platform.h describes it. Drives with
// letters and a current directory each, directories in insertion order with
// "." and ".." in subdirectories, DOS attributes, packed dates and times,
// DOS's own 8.3 wildcard rule, reads in 2,048-byte pieces, and the report
// captured in memory with CR LF line ends. Faults can be injected: the nth
// open, read, find or write fails, or the volume changes during a search.
#ifndef FOLVANE_TESTS_SUPPORT_MEMORY_VOLUME_H
#define FOLVANE_TESTS_SUPPORT_MEMORY_VOLUME_H

#include <stdint.h>

#include <functional>
#include <string>

namespace memory_volume {

// Empties the volume: no drives, no faults, nothing captured.
void reset();

// Adds a drive with an empty root; the first drive added becomes current.
void add_drive(char letter);
void set_current_drive(char letter);
// Sets the current directory of the drive that `path` (with drive) names.
bool set_current_directory(const char *path);
// The current directory of `letter` as the system reports it ("C:\T").
std::string current_directory(char letter);

// Packs a date and a time as DOS stores them.
uint16_t pack_date(unsigned year, unsigned month, unsigned day);
uint16_t pack_time(unsigned hour, unsigned minute, unsigned second = 0);

// Creates a directory or a file at a full path ("C:\T\A.TXT"); the parent
// must exist. Returns false when it does not, or the name is taken.
bool make_directory(const char *path, uint8_t attrib = 0x10, uint16_t date = 0,
                    uint16_t time = 0);
bool add_file(const char *path, const std::string &contents, uint8_t attrib = 0x20,
              uint16_t date = 0, uint16_t time = 0);
// Removes a file or a whole directory. Returns false when there is none.
bool remove(const char *path);

// The report written so far, and forgetting it.
const std::string &output();
void clear_output();

// Faults, counted from the next reset: the nth (1-based) file_open fails;
// the nth file read fails after handing out `bytes_first` bytes; the nth
// find_next reports a failure; the write that would pass `byte_limit` bytes
// of output fails. 0 turns a fault off.
void fail_open(unsigned nth);
void fail_read(unsigned nth, unsigned bytes_first = 0);
void fail_find_next(unsigned nth);
void fail_write_after(unsigned long byte_limit);
// Called before every find_next, with the pattern of the search.
void on_find_next(std::function<void(const std::string &pattern)> hook);

// How many opens, reads and finds the program has made since reset.
unsigned opens();
unsigned reads();

// Runs the program with `args` as its argument list (the program's own name
// is added first) through platform_run, as FOLVANE.COM does, and returns its
// exit status.
int run(std::initializer_list<const char *> args);

// The banner the program prints, taken from a run without arguments; the
// output is empty afterwards.
std::string banner();

}  // namespace memory_volume

#endif

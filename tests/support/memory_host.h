// A hosted system in memory: the rest of a POSIX-like back end (platform.h:
// properties, the current directory, canonical texts, output and errors)
// around the in-memory file system (memory_fs.h), for the program whose
// files are listed and read by the engine (src/engine/). Linked with the
// core, the engine and memory_fs.cpp, it runs the real front end and scan
// in this process, on the calling thread, with no device and no clock in
// what it reports.
#ifndef FOLVANE_TESTS_SUPPORT_MEMORY_HOST_H
#define FOLVANE_TESTS_SUPPORT_MEMORY_HOST_H

#include <initializer_list>
#include <string>
#include <vector>

namespace memory_host {

// Empties what the runs wrote and makes `/` the current directory.
void reset();
// The current directory, an absolute text ("/T"); it must be a directory.
void set_current_directory(const std::string &path);

// Runs the program with `args` (its own name is added first) and
// FOLVANE_THREADS set to `threads` (0: unset), on this thread, and returns
// its exit status. The report and the lines on standard error are kept.
int run(const std::vector<std::string> &args, unsigned threads);

// The report the last run wrote, and its lines on standard error.
const std::string &output();
const std::string &errors();

}  // namespace memory_host

#endif

// What the progress line is told as a run goes, and its text
// (progress_line.cpp), on systems that show one (posix_progress.cpp draws it
// on a terminal). Any thread may call these.
#ifndef FOLVANE_PROGRESS_H
#define FOLVANE_PROGRESS_H

#include "platform/platform.h"

// The scan searches directory `dir` now.
void progress_directory(const char *dir);
// A file of `bytes` was checksummed (0: its bytes are counted by
// progress_bytes as they are read).
void progress_file(file_size_t bytes);
// Bytes of a file counted as they are read.
void progress_bytes(file_size_t bytes);

// Whether the directory searched is kept for the line (only while a line
// is shown: otherwise progress_directory does nothing).
void progress_follow_directories(bool on);
// Writes the line's text into `out` (`size` bytes): `label`, the files and
// bytes checksummed so far, their rate over `seconds`, the directory
// searched now.
void progress_text(const char *label, double seconds, char *out, size_t size);

#endif

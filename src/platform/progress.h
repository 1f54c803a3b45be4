// What the progress line is told as a run goes (on systems that show one:
// posix_progress.cpp draws it on a terminal). Any thread may call these.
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

#endif

// What the POSIX back end's files share: the progress line's life. Not part
// of the system interface (platform.h, fs.h, progress.h).
#ifndef FOLVANE_POSIX_INTERNAL_H
#define FOLVANE_POSIX_INTERNAL_H

namespace posix {

// The progress line (posix_progress.cpp), on standard error when that is a
// terminal and the report goes to a file (FOLVANE_PROGRESS=0 or 1 turns it
// off or on): started by the run with the program's name (argv[0]), ended
// by it; told of each directory searched and file checksummed
// (progress.h). Cleared for a line on standard error, and redrawn after it.
void progress_start(const char *program);
void progress_clear();
void progress_end();

}  // namespace posix

#endif

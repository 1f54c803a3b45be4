// Turning a file argument into the directory text and the mask the scan
// takes, as the system names them.
#ifndef FOLVANE_RESOLVE_H
#define FOLVANE_RESOLVE_H

#include "platform/platform.h"

// What a file argument is joined to.
struct argument_base {
    char text[TEXT_BUFFER];   // the drive (letter and colon) and, for a
                              // relative argument, its current directory
    bool add_separator;       // a separator goes between `text` and `rest`
    const char *rest;         // the argument after its drive prefix
    int drive;                // 1 for A; 0 where there are no drives
};

// Fills `base` for `arg`. A relative argument starts from the current
// directory of its drive; a drive whose directory cannot be read is taken
// at its root. Returns 1, or 0 when `arg` is relative and the current
// directory cannot be read on a system without drives: nothing tells
// where such an argument is.
int find_base(const char *arg, argument_base *base);

// Results of resolve_file_spec.
enum {
    SPEC_RESOLVED = 1,
    SPEC_TOO_LONG = 0,   // the directory text or the mask would pass the limit
    SPEC_NO_BASE = -1    // relative, and the current directory cannot be read
};

// Turns a file argument into a directory text ending with a separator and a
// mask, both in buffers of TEXT_BUFFER bytes. Leaves the current drive and
// every current directory as they were. Returns one of SPEC_*.
int resolve_file_spec(const char *arg, char *dir_out, char *mask_out);

#endif

// The command-line front end: banner, options, file arguments, run summary.
#ifndef FOLVANE_FRONT_END_H
#define FOLVANE_FRONT_END_H

// Runs the whole program over `argv` (argv[0] is the program and is not
// used). Returns the exit status: 0; 1 when the report could not be
// written in full; 2 when a file argument was not scanned because its
// current directory could not be read (the report is complete otherwise).
int run_folvane(int argc, char **argv);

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

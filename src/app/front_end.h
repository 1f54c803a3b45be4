// The command-line front end: banner, options, file arguments, run summary.
#ifndef FOLVANE_FRONT_END_H
#define FOLVANE_FRONT_END_H

// Runs the whole program over `argv` (argv[0] is the program and is not
// used). Returns the exit status: 0, or 1 when the report could not be
// written in full.
int run_folvane(int argc, char **argv);

// Turns a file argument into a directory text ending with a separator and a
// mask, both in buffers of TEXT_BUFFER bytes. Leaves the current drive and
// every current directory as they were. Returns 1, or 0 when the directory
// text or the mask would be longer than the system's limit.
int resolve_file_spec(const char *arg, char *dir_out, char *mask_out);

#endif

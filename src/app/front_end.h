// The command-line front end: banner, options, file arguments, run summary.
#ifndef FOLVANE_FRONT_END_H
#define FOLVANE_FRONT_END_H

// Runs the whole program over `argv` (argv[0] is the program and is not
// used). Returns the exit status: 0; 1 when the report could not be
// written in full; 2 when a file argument was not scanned because its
// current directory could not be read (the report is complete otherwise).
int run_folvane(int argc, char **argv);

#endif

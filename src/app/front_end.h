// The command-line front end: banner, options, file arguments, run summary.
#ifndef FOLVANE_FRONT_END_H
#define FOLVANE_FRONT_END_H

struct report_sink;
struct block_listener;

// The release, as the banner and --version give it.
#define FOLVANE_VERSION "2.1.02"
#define FOLVANE_RELEASED "October 13, 1997"

// Runs the whole program over `argv` (argv[0] is the program and is not
// used). Returns the exit status: 0; 1 when the report could not be
// written in full. Where platform.error_output is set, also 1 when a file
// or directory could not be read or an argument matched no file, and 2 for
// wrong usage or a file argument not scanned because its current directory
// could not be read; standard error says which (the report is complete
// otherwise). The report goes to the standard output.
int run_folvane(int argc, char **argv);

// run_folvane with the report written to `report`, opened (sink_open) for
// this run alone and flushed when it returns. Runs with sinks of their own
// write side by side. With a `listener`, the directory blocks are not
// written: their figures go to the listener, which writes what it makes
// of them before the run values (folvane-mpi --summary, app/summary.h).
int run_folvane_into(report_sink *report, int argc, char **argv,
                     const block_listener *listener = nullptr);

// run_folvane with a listener (see run_folvane_into).
int run_folvane_listened(const block_listener *listener, int argc, char **argv);

#endif

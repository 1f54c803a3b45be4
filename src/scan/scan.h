// The tree scan: one directory block per directory, depth first, and the
// figures the run adds up.
#ifndef FOLVANE_SCAN_H
#define FOLVANE_SCAN_H

#include <stdint.h>

#include "platform/platform.h"

struct report_sink;

// What the command line asked for, set by the option pass before the first
// scan.
struct run_options {
    bool lower_case_hex;   // print CRCs with the digits a-f
    bool no_descent;       // scan no subdirectories
    bool figures_only;     // write no directory blocks (their figures are
                           // added up all the same and told to the listener)
};

// Totals over everything scanned in this run. Counts and CRC sums wrap
// modulo 2^32; bytes have the width of a file size.
struct run_totals {
    uint32_t files;       // matching files, whether read or not
    file_size_t bytes;    // sum of their sizes
    uint32_t files_crc;   // sum of the CRCs of files whose contents were read
    uint32_t tree_crc;    // sum of all directory identity CRCs
};

// What the run could not read: files listed with ERROR, directories that
// show "Directory cannot be read.".
struct run_unread {
    uint32_t files;
    uint32_t directories;
};

// The figures one directory block adds to the run's totals: its files,
// bytes and files CRC, and in `tree_crc` its identity CRC.
typedef run_totals block_figures;

// Told the figures of every directory block, in the report's order, where
// a run adds them up otherwise than in the report (folvane-mpi --summary).
// The block is the one of directory `dir` followed by `child` and a
// separator when `child` is not null (a subdirectory not entered), in the
// walk of a file argument whose directory text is the first `base_length`
// characters of `dir`. An argument too long to resolve has one block: its
// `dir` is the argument as given, `base_length` its length. `end` comes
// after the last block, before the run values. Both may write to the
// run's report.
struct run_state;
struct block_listener {
    void (*block)(void *context, const run_state *run, const char *dir, const char *child,
                  unsigned base_length, const block_figures *figures);
    void (*end)(void *context, const run_state *run);
    void *context;
};

// One run's state, owned by the front end: the scans read the options,
// write to the report sink and add to the totals and to what was not read;
// nothing else outlives a scan.
struct run_state {
    report_sink *report;
    run_options options;
    run_totals totals;
    run_unread unread;
    uint32_t arguments_unmatched;   // file arguments that matched no file
    bool top_unread;                // the last argument's own directory could not be read
    const block_listener *listener; // null: none
};

// Writes the block of directory `dir` (ending with a separator, at most
// platform.text_limit characters) listing the files that match `mask`, adds
// its figures to run->totals and, unless no_descent, scans every
// subdirectory the same way. `base_length` is the length of the directory
// text of the file argument this walk started from; `listed` is the entry
// by which the parent's search listed `dir`, or null for the directory of a
// file argument.
void scan_directory(run_state *run, const char *dir, const char *mask, unsigned base_length,
                    const find_record *listed);

// Writes the block of a directory that cannot be listed after its header
// (already printed): the line "    Directory cannot be read." and its
// identity line from `seed`. `dir`, `child` and `base_length` name the
// block for the listener (see block_listener).
void report_unreadable(run_state *run, const char *dir, const char *child, unsigned base_length,
                       uint32_t seed);

#endif

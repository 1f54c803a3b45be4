// folvane-mpi --summary: in place of the directory blocks, one line per top
// directory of each file argument (its own files, then each directory
// directly under it, with everything below), then the run values as the
// report ends with them.
#ifndef FOLVANE_SUMMARY_H
#define FOLVANE_SUMMARY_H

// The option that asks for the summary.
#define SUMMARY_OPTION "--summary"

// run_folvane, the blocks replaced by the summary's lines. The status is
// run_folvane's for the same arguments.
int run_folvane_summary(int argc, char **argv);

// Takes SUMMARY_OPTION out of `argv` wherever it stands before `--`
// (`*argc` made smaller, the order of the rest kept). Returns whether it
// was there.
bool take_summary_option(int *argc, char **argv);

#endif

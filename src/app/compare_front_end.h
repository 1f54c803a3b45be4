// The front end of folvane-compare: two operands compared, or one saved
// report checked for damage.
#ifndef FOLVANE_COMPARE_FRONT_END_H
#define FOLVANE_COMPARE_FRONT_END_H

// Runs folvane-compare over `argv`:
//   folvane-compare [--all] [--json] [--ignore KINDS] OLD NEW
//   folvane-compare [--json] REPORT
// Each operand is a saved report, or a tree argument as folvane takes it,
// scanned now. Returns 0 when the trees match (the report is intact), 1
// when they differ (it is damaged), 2 when an operand cannot be read or
// the command line is wrong.
int run_compare(int argc, char **argv);

#endif

// The tree scan: one directory block per directory, depth first, and the
// totals of the run.
#ifndef FOLVANE_SCAN_H
#define FOLVANE_SCAN_H

#include <stdint.h>

#include "platform/platform.h"

// Totals over everything scanned in this run. Counts and CRC sums wrap
// modulo 2^32; bytes have the width of a file size.
struct run_totals_t {
    uint32_t files;       // matching files, whether read or not
    file_size_t bytes;    // sum of their sizes
    uint32_t files_crc;   // sum of the CRCs of files whose contents were read
    uint32_t tree_crc;    // sum of all directory identity CRCs
};
extern run_totals_t run_totals;

// Set by the option pass before the first scan.
extern bool lower_case_hex;   // print CRCs with the digits a-f
extern bool no_descent;       // scan no subdirectories

// Writes the block of directory `dir` (ending with a separator, at most
// platform.text_limit characters) listing the files that match `mask`, adds
// its figures to run_totals and, unless no_descent, scans every
// subdirectory the same way. `base_length` is the length of the directory
// text of the file argument this walk started from; `listed` is the entry
// by which the parent's search listed `dir`, or null for the directory of a
// file argument.
void scan_directory(const char *dir, const char *mask, unsigned base_length,
                    const find_record *listed = nullptr);

// Writes the block of a directory that cannot be listed: header
// `text_a` + `text_b` (+ `separator` when not 0), the line
// "    Directory cannot be read.", and its identity line from `seed`.
void report_unlisted_directory(const char *text_a, const char *text_b,
                               char separator, uint32_t seed);
// The same block after its header: the line and the identity line.
void report_unreadable(uint32_t seed);

// Prints `value` right-aligned in 11 columns with commas between groups of
// three digits; from 1,000,000,000 up the leading group holds four or more
// digits (4294,967,295).
void print_grouped(file_size_t value);

// Prints `text` with control characters (0x01-0x1F, 0x7F) shown as '?'.
// Returns the number of columns it takes on a terminal: its bytes, or where
// names are UTF-8, its characters (a wide East Asian character counts two,
// a combining mark none, a byte outside a valid sequence one).
unsigned print_shown(const char *text);

#endif
